#pragma once

#include "kit/event.h"

namespace Wirekit {
namespace Win32 {

// An unnamed manual-reset event with default security.
class CManualResetEvent : public CEvent {
public:
    explicit CManualResetEvent(bool initialState = false);
    ~CManualResetEvent() override;
};

}  // namespace Win32
}  // namespace Wirekit
