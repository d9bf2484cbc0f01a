import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion
import Velk.Sheet

// The share sheet: a taking-in message, the voice picker or the failure message, and
// always the Cancel button. Everything shown comes from `sheet`, the share model's adapter;
// the only things the sheet changes are a voice pick and the end of the share.
Rectangle {
    id: root

    required property QtObject sheet
    // The appearance the sheet is drawn in; chosen by the host from the environment.
    property bool dark: false
    // Converts a size in points, as the sheet's fonts are given, into the toolkit's point
    // size, which it scales by the screen's logical density.
    property real fontPointScale: 1.0

    readonly property color backgroundColor: dark ? Qt.rgba(0.078, 0.075, 0.067, 1) : Qt.rgba(0.953, 0.937, 0.902, 1)
    readonly property color statusColor: dark ? Qt.rgba(0.812, 0.788, 0.737, 1) : Qt.rgba(0.231, 0.224, 0.204, 1)
    readonly property color labelColor: dark ? Qt.rgba(0.478, 0.459, 0.42, 1) : Qt.rgba(0.557, 0.533, 0.482, 1)
    readonly property color voiceNameColor: dark ? Qt.rgba(0.929, 0.91, 0.867, 1) : Qt.rgba(0.11, 0.106, 0.098, 1)
    readonly property color placeholderColor: dark ? Qt.rgba(0.114, 0.11, 0.102, 1) : Qt.rgba(0.914, 0.894, 0.847, 1)
    // The keyboard focus: a ring in the label's colour around a lightly tinted row.
    readonly property color focusColor: labelColor
    readonly property color focusFill: dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.04)

    // A failed share outranks a chosen voice; the picker shows only while nobody is chosen.
    readonly property bool showsFailure: sheet.state === SheetState.Failed
    readonly property bool showsTaking: !showsFailure && sheet.hasBot
    readonly property bool showsPicker: !showsFailure && !showsTaking

    implicitWidth: 300
    color: backgroundColor

    // The arrow keys enter the rows from wherever the focus is; past the last row is Cancel.
    function focusRow(index) {
        if (!showsPicker || rows.count === 0) return;
        if (index >= rows.count) {
            cancelButton.forceActiveFocus(Qt.TabFocusReason);
            return;
        }
        rows.itemAt(Math.max(0, index)).forceActiveFocus(Qt.TabFocusReason);
    }

    focus: true
    Keys.onDownPressed: focusRow(0)
    Keys.onUpPressed: focusRow(rows.count - 1)

    // Escape, the standard cancel shortcut, ends the share wherever the focus is.
    Shortcut {
        sequences: [StandardKey.Cancel]
        context: Qt.WindowShortcut
        onActivated: root.sheet.done(false)
    }

    ColumnLayout {
        id: stack
        anchors.fill: parent
        anchors.margins: 16
        spacing: 0

        // The content scrolls when the window, kept within the screen, is shorter than the
        // rows; Cancel below it always stays in view.
        Flickable {
            id: scroller
            objectName: "scroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: contentHeight > height
            contentWidth: width
            contentHeight: content.implicitHeight
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            // Scrolls just enough to show `item`, a row of the content.
            function reveal(item) {
                const top = item.mapToItem(content, 0, 0).y;
                if (top < contentY) contentY = top;
                else if (top + item.height > contentY + height) contentY = top + item.height - height;
            }

            ColumnLayout {
                id: content
                width: scroller.width
                spacing: 0

                Text {
                    id: status
                    objectName: "status"
                    visible: root.showsFailure || root.showsTaking
                    Layout.fillWidth: true
                    // Rebuilt whenever the shown message changes, so the language is read afresh.
                    text: root.showsFailure ? root.sheet.failedText() : root.sheet.takingText()
                    wrapMode: Text.Wrap
                    color: root.statusColor
                    font.family: "serif"
                    font.italic: true
                    font.weight: Font.Normal
                    font.pointSize: 15 * root.fontPointScale
                }

                ColumnLayout {
                    id: picker
                    objectName: "picker"
                    visible: root.showsPicker
                    Layout.fillWidth: true
                    spacing: 0

                    Text {
                        objectName: "sendTo"
                        Layout.fillWidth: true
                        Layout.bottomMargin: 6
                        text: root.sheet.sendToText()
                        font.capitalization: Font.AllUppercase
                        color: root.labelColor
                        font.weight: Font.Medium
                        font.pointSize: 11 * root.fontPointScale
                    }

                    Repeater {
                        id: rows
                        model: root.sheet.voices

                        delegate: Item {
                            id: row
                            required property var modelData
                            required property int index
                            objectName: "voice:" + modelData.slug
                            Layout.fillWidth: true
                            Layout.preferredHeight: 34
                            Layout.minimumHeight: 34
                            Layout.maximumHeight: 34

                            // Tab and the arrow keys move between rows; Return, Enter or Space
                            // picks the focused one, as a click does.
                            activeFocusOnTab: root.showsPicker
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.name
                            Keys.onReturnPressed: root.sheet.pick(modelData.slug)
                            Keys.onEnterPressed: root.sheet.pick(modelData.slug)
                            Keys.onSpacePressed: root.sheet.pick(modelData.slug)
                            Keys.onUpPressed: root.focusRow(index - 1)
                            Keys.onDownPressed: root.focusRow(index + 1)
                            onActiveFocusChanged: if (activeFocus) scroller.reveal(row)

                            // The focus ring: only while the keyboard is on this row.
                            Rectangle {
                                objectName: "focusRing"
                                anchors.fill: parent
                                anchors.leftMargin: -4
                                anchors.rightMargin: -4
                                visible: row.activeFocus
                                radius: 6
                                color: root.focusFill
                                border.width: 2
                                border.color: root.focusColor
                            }

                            RowLayout {
                                anchors.fill: parent
                                spacing: 10

                                Avatar {
                                    Layout.preferredWidth: 22
                                    Layout.preferredHeight: 22
                                    Layout.alignment: Qt.AlignVCenter
                                    // Read when the sheet is built.
                                    image: root.sheet.avatar(row.modelData.slug)
                                    placeholderColor: root.placeholderColor
                                }
                                Text {
                                    Layout.alignment: Qt.AlignVCenter
                                    text: row.modelData.name
                                    color: root.voiceNameColor
                                    elide: Text.ElideRight
                                    Layout.maximumWidth: stack.width - 32
                                    font.weight: Font.Normal
                                    font.pointSize: 13.5 * root.fontPointScale
                                }
                                Item {
                                    Layout.fillWidth: true
                                }
                            }

                            // A plain button: the whole row reacts, with no bezel and no highlight.
                            MouseArea {
                                anchors.fill: parent
                                onClicked: root.sheet.pick(row.modelData.slug)
                            }
                        }
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 8
            Layout.minimumHeight: 8
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 0

            Item {
                Layout.fillWidth: true
            }
            Button {
                id: cancelButton
                objectName: "cancel"
                text: root.sheet.cancelText()
                focusPolicy: Qt.StrongFocus
                palette.button: root.dark ? Qt.rgba(0.2, 0.192, 0.176, 1) : Qt.rgba(1, 1, 1, 1)
                palette.buttonText: root.voiceNameColor
                palette.window: root.backgroundColor
                palette.windowText: root.voiceNameColor
                onClicked: root.sheet.done(false)
                // A push button takes Space; Return and Enter press it too.
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                Keys.onUpPressed: root.focusRow(rows.count - 1)

                // The same focus ring as the rows', which the style's own hint is too faint beside.
                Rectangle {
                    objectName: "focusRing"
                    anchors.fill: parent
                    anchors.margins: -3
                    visible: cancelButton.activeFocus
                    radius: 5
                    color: "transparent"
                    border.width: 2
                    border.color: root.focusColor
                }
            }
        }
    }
}
