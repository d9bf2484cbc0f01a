#pragma once

#include <QObject>

namespace velk::share {

// The share's progress as the sheet sees it, in the share model's order.
class SheetState {
    Q_GADGET

public:
    enum Value { Loading, Ready, Failed };
    Q_ENUM(Value)
};

}  // namespace velk::share
