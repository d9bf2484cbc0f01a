import QtQuick

// The sheet's own title bar, drawn where the desktop draws none that fits a fixed-size sheet:
// the window's title and a close button (closing is Cancel); dragging it moves the window.
// A screen reader has the window's own title, and Cancel.
Rectangle {
    // The sheet it is drawn for.
    required property Item view

    objectName: "titleBar"
    color: view.dark ? Qt.rgba(0.129, 0.125, 0.114, 1) : Qt.rgba(0.894, 0.878, 0.839, 1)
    Accessible.ignored: true

    MouseArea {
        anchors.fill: parent
        onPressed: view.Window.window.startSystemMove()
    }
    Text {
        anchors.centerIn: parent
        text: view.Window.window ? view.Window.window.title : ""
        color: view.voiceNameColor
        font.weight: Font.Medium
        font.pointSize: 11 * view.fontPointScale
    }
    Item {
        objectName: "closeButton"
        anchors.right: parent.right
        anchors.top: parent.top
        width: parent.height
        height: parent.height

        Rectangle {
            anchors.centerIn: parent
            width: 20
            height: 20
            radius: 10
            color: view.focusFill
            visible: closeArea.containsMouse
        }
        Repeater {
            model: [45, -45]
            delegate: Rectangle {
                required property int modelData
                anchors.centerIn: parent
                width: 12
                height: 1.5
                antialiasing: true
                rotation: modelData
                color: view.voiceNameColor
            }
        }
        MouseArea {
            id: closeArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: view.sheet.done(false)
        }
    }
}
