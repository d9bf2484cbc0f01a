import QtQuick

// The sheet's message in place of the voices: taking in, or the failure. It takes the focus
// as it shows, so a screen reader reads it out and a second Return or Space lands on nothing.
Text {
    // The sheet it is drawn for.
    required property Item view

    objectName: "status"
    // Rebuilt whenever the shown message changes, so the language is read afresh.
    text: view.showsFailure ? view.sheet.failedText() : view.sheet.takingText()
    wrapMode: Text.Wrap
    color: view.statusColor
    font.family: "serif"
    font.italic: true
    font.weight: Font.Normal
    font.pointSize: 15 * view.fontPointScale
    // A screen reader hears the state: taking in, or the failure as an alert.
    Accessible.role: view.showsFailure ? Accessible.AlertMessage : Accessible.StaticText
    Accessible.name: text
    Accessible.focusable: true
    Component.onCompleted: forceActiveFocus(Qt.OtherFocusReason)
}
