import QtQuick
import Velk.Sheet

// The share sheet: a taking-in message, the voice picker or the failure message, and
// always the Cancel button. Everything shown comes from `sheet`, the share model's adapter;
// the only things the sheet changes are a voice pick and the end of the share.
// Built from QtQuick's own items alone, placed by hand: the sheet is drawn once per share,
// and each module more (layouts, controls and their styles) is libraries to load first.
Rectangle {
    id: root

    required property QtObject sheet
    // The appearance the sheet is drawn in; chosen by the host from the environment.
    property bool dark: false
    // Converts a size in points, as the sheet's fonts are given, into the toolkit's point
    // size, which it scales by the screen's logical density.
    property real fontPointScale: 1.0
    // Set by the host where the desktop draws no title bar that fits a fixed-size sheet: the
    // sheet then draws its own, above the content, with a close button and nothing else.
    property bool ownTitleBar: false
    readonly property int titleBarHeight: ownTitleBar ? 28 : 0

    readonly property color backgroundColor: dark ? Qt.rgba(0.078, 0.075, 0.067, 1) : Qt.rgba(0.953, 0.937, 0.902, 1)
    readonly property color statusColor: dark ? Qt.rgba(0.812, 0.788, 0.737, 1) : Qt.rgba(0.231, 0.224, 0.204, 1)
    readonly property color labelColor: dark ? Qt.rgba(0.478, 0.459, 0.42, 1) : Qt.rgba(0.557, 0.533, 0.482, 1)
    readonly property color voiceNameColor: dark ? Qt.rgba(0.929, 0.91, 0.867, 1) : Qt.rgba(0.11, 0.106, 0.098, 1)
    readonly property color placeholderColor: dark ? Qt.rgba(0.114, 0.11, 0.102, 1) : Qt.rgba(0.914, 0.894, 0.847, 1)
    // The keyboard focus: a ring in the label's colour around a lightly tinted row.
    readonly property color focusColor: labelColor
    readonly property color focusFill: dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.04)
    // How far a row's focus ring stands out on each side.
    readonly property int ringOverhang: 4
    readonly property int scrollBarWidth: 8

    // A failed share outranks a chosen voice; the picker shows only while nobody is chosen.
    readonly property bool showsFailure: sheet.state === SheetState.Failed
    readonly property bool showsTaking: !showsFailure && sheet.hasBot
    readonly property bool showsPicker: !showsFailure && !showsTaking
    // What the share left out, or nothing.
    readonly property string leftOutNote: sheet.leftOutNote()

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
    // Escape, the standard cancel key, ends the share wherever the focus is: no item in the
    // sheet takes it, so it comes here.
    Keys.onEscapePressed: root.sheet.done(false)

    // Whenever a message shows (the taking-in message in place of the picker, the failure in
    // place of either), the keyboard focus goes to it: a screen reader reads it out, and a
    // second Return or Space lands on nothing. A message takes the focus as it is made; a
    // failure that follows the taking-in message, shown in the same place, takes it here.
    function focusMessage() {
        if (message.item) message.item.forceActiveFocus(Qt.OtherFocusReason);
    }
    onShowsFailureChanged: focusMessage()

    // The parts shown only at times live in files of their own, loaded when they show: a part
    // written inline is built with the sheet whether it shows or not.
    // The sheet's own title bar, where the desktop draws none that fits.
    Loader {
        active: root.ownTitleBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: root.titleBarHeight
        Component.onCompleted: setSource("SheetTitleBar.qml", {view: root})
    }

    // The scrolling content reaches 4 points into the side margins, so that a row's focus
    // ring, which stands 4 points out, is never cut off; everything else keeps the margin.
    // It scrolls when the window, kept within the screen, is shorter than the rows; the Cancel
    // row below it always stays in view, at least 8 points away.
    Flickable {
        id: scroller
        objectName: "scroller"
        x: 16 - root.ringOverhang
        y: 16 + root.titleBarHeight
        width: root.width - 2 * x
        height: Math.max(0, cancelRow.y - 8 - y)
        readonly property bool scrolls: contentHeight > height
        clip: scrolls
        contentWidth: width
        contentHeight: content.height
        interactive: scrolls
        boundsBehavior: Flickable.StopAtBounds

        // Scrolls just enough to show `item`, a row of the content.
        function reveal(item) {
            const top = item.mapToItem(content, 0, 0).y;
            if (top < contentY) contentY = top;
            else if (top + item.height > contentY + height) contentY = top + item.height - height;
        }

        Column {
            id: content
            // Inside the margins, and clear of the scroll bar with the rows' focus rings.
            x: root.ringOverhang
            width: scroller.width - 2 * root.ringOverhang - (scroller.scrolls ? root.scrollBarWidth + root.ringOverhang : 0)
            spacing: 0

            // The message in place of the voices.
            Loader {
                id: message
                active: !root.showsPicker
                width: content.width
                Component.onCompleted: setSource("SheetMessage.qml", {view: root})
            }

            Column {
                id: picker
                objectName: "picker"
                visible: root.showsPicker
                width: content.width
                spacing: 0

                Text {
                    objectName: "sendTo"
                    width: picker.width
                    // The label and the 6 points below it.
                    height: implicitHeight + 6
                    verticalAlignment: Text.AlignTop
                    text: root.sheet.sendToText()
                    font.capitalization: Font.AllUppercase
                    color: root.labelColor
                    font.weight: Font.Medium
                    font.pointSize: 11 * root.fontPointScale
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Accessible.ignored: !root.showsPicker
                }

                Repeater {
                    id: rows
                    model: root.sheet.voices

                    delegate: Item {
                        id: row
                        required property var modelData
                        required property int index
                        objectName: "voice:" + modelData.slug
                        width: picker.width
                        height: 34

                        // Tab and the arrow keys move between rows; Return, Enter or Space
                        // picks the focused one, as a click does, and so does a screen
                        // reader's press. Hidden rows are out of the tab chain and of the
                        // screen reader's view.
                        activeFocusOnTab: true
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.name
                        Accessible.focusable: true
                        Accessible.ignored: !root.showsPicker
                        Accessible.onPressAction: root.sheet.pick(modelData.slug)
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
                            anchors.leftMargin: -root.ringOverhang
                            anchors.rightMargin: -root.ringOverhang
                            visible: row.activeFocus
                            radius: 6
                            color: root.focusFill
                            border.width: 2
                            border.color: root.focusColor
                        }

                        // The avatar, a gap of 10 and the name, centred in the row; a long
                        // name ends in "…" at the row's end.
                        Avatar {
                            x: 0
                            y: (row.height - height) / 2
                            width: 22
                            height: 22
                            // Read when the sheet is built.
                            image: root.sheet.avatar(row.modelData.slug)
                            placeholderColor: root.placeholderColor
                        }
                        Text {
                            objectName: "name"
                            x: 32
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, row.width - x)
                            text: row.modelData.name
                            color: root.voiceNameColor
                            elide: Text.ElideRight
                            font.weight: Font.Normal
                            font.pointSize: 13.5 * root.fontPointScale
                            Accessible.ignored: true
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

    // The rows' scroll bar, while the rows scroll.
    Loader {
        active: scroller.scrolls
        x: scroller.x + scroller.width - width
        y: scroller.y
        width: root.scrollBarWidth
        height: scroller.height
        Component.onCompleted: setSource("SheetScrollBar.qml", {view: root, scroller: scroller})
    }

    // At the bottom: what the share left out (folders, items past the limit), and Cancel at
    // the right edge, inside the margins.
    Item {
        id: cancelRow
        x: 16
        width: root.width - 32
        height: Math.max(cancelButton.height, leftOut.height)
        y: root.height - 16 - height

        // What the share left out, when it left something out.
        Loader {
            id: leftOut
            active: root.leftOutNote !== ""
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, cancelButton.x - 8)
            Component.onCompleted: setSource("LeftOutNote.qml", {view: root})
        }

        // A push button: a raised face with the platform's font, lit while pressed, with the
        // same focus ring as the rows'. Space, Return and Enter press it, as does a screen
        // reader's press.
        Rectangle {
            id: cancelButton
            objectName: "cancel"
            property string text: root.sheet.cancelText()
            property alias font: cancelLabel.font
            readonly property bool down: cancelArea.pressed && cancelArea.containsMouse
            readonly property color face: root.dark ? Qt.rgba(0.2, 0.192, 0.176, 1) : Qt.rgba(1, 1, 1, 1)
            signal clicked()

            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(72, cancelLabel.implicitWidth + 24)
            height: cancelLabel.implicitHeight + 12
            radius: 3
            border.width: 1
            border.color: root.dark ? Qt.rgba(1, 1, 1, 0.22) : Qt.rgba(0, 0, 0, 0.28)
            gradient: Gradient {
                GradientStop { position: 0; color: cancelButton.down ? Qt.darker(cancelButton.face, 1.12) : Qt.lighter(cancelButton.face, 1.04) }
                GradientStop { position: 1; color: cancelButton.down ? Qt.darker(cancelButton.face, 1.06) : Qt.darker(cancelButton.face, 1.04) }
            }

            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.focusable: true
            Accessible.onPressAction: clicked()
            onClicked: root.sheet.done(false)
            Keys.onSpacePressed: clicked()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            Keys.onUpPressed: root.focusRow(rows.count - 1)

            Text {
                id: cancelLabel
                anchors.centerIn: parent
                text: cancelButton.text
                color: root.voiceNameColor
            }
            MouseArea {
                id: cancelArea
                anchors.fill: parent
                onClicked: cancelButton.clicked()
            }
            // The same focus ring as the rows'.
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
