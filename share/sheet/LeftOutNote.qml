import QtQuick

// What the share left out (folders, items past the limit), beside Cancel.
Text {
    // The sheet it is drawn for.
    required property Item view

    objectName: "leftOut"
    text: view.leftOutNote
    wrapMode: Text.Wrap
    // Two lines as tall as Cancel, whatever script's font draws them: the row, and so the room
    // left for the voices, keeps its height.
    maximumLineCount: 2
    elide: Text.ElideRight
    lineHeightMode: Text.FixedHeight
    lineHeight: 13
    color: view.labelColor
    font.pointSize: 11 * view.fontPointScale
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
