#pragma once

namespace velk::share {

class ShareModel;

// A size in points.
struct ContentSize {
    int width = 0;
    int height = 0;
    bool operator==(const ContentSize&) const = default;
};

// Shows the share sheet for a model, at the size the controller chose. The sheet reads the
// model and calls its `pick` and `cancel`.
class SheetHost {
public:
    virtual ~SheetHost() = default;
    virtual void host(ShareModel& model, const ContentSize& size) = 0;
};

}  // namespace velk::share
