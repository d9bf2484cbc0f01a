import QtQuick

// The least a sheet-like window draws: a background and a line of text.
Rectangle {
    implicitWidth: 300
    implicitHeight: 192
    color: Qt.rgba(0.953, 0.937, 0.902, 1)

    Text {
        x: 16
        y: 16
        text: "Send to"
        font.pointSize: 11
    }
}
