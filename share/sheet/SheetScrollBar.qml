import QtQuick

// The rows' scroll bar, for the mouse: drag the handle, or click above or below it. The
// keyboard and screen readers move through the rows, which scroll into view as they take the
// focus.
Item {
    id: scrollBar
    // The sheet it is drawn for, and what it scrolls.
    required property Item view
    required property Flickable scroller

    objectName: "scrollBar"
    Accessible.ignored: true

    readonly property real travel: height - handle.height
    readonly property real reach: Math.max(1, scroller.contentHeight - scroller.height)

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: scrollBar.view.focusFill
    }
    Rectangle {
        id: handle
        width: parent.width
        height: Math.max(24, scrollBar.scroller.visibleArea.heightRatio * parent.height)
        y: scrollBar.scroller.contentY / scrollBar.reach * scrollBar.travel
        radius: width / 2
        color: scrollBar.view.labelColor
        opacity: handleArea.pressed ? 0.9 : 0.6
    }
    MouseArea {
        id: handleArea
        anchors.fill: parent
        property real grabbedAt: 0
        function scrollTo(handleTop) {
            const top = Math.max(0, Math.min(scrollBar.travel, handleTop));
            scrollBar.scroller.contentY = scrollBar.travel > 0 ? top / scrollBar.travel * scrollBar.reach : 0;
        }
        onPressed: (mouse) => {
            if (mouse.y >= handle.y && mouse.y <= handle.y + handle.height) grabbedAt = mouse.y - handle.y;
            else {
                grabbedAt = handle.height / 2;
                scrollTo(mouse.y - grabbedAt);
            }
        }
        onPositionChanged: (mouse) => scrollTo(mouse.y - grabbedAt)
    }
}
