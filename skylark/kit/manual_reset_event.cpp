/*
 * Fixes CEvent's arguments to manual reset without a name, so no two instances share state.
 */
#include "kit/manual_reset_event.h"

namespace Wirekit {
namespace Win32 {

CManualResetEvent::CManualResetEvent(bool initialState)
    : CEvent(nullptr, true, initialState, nullptr) {}

CManualResetEvent::~CManualResetEvent() = default;

}  // namespace Win32
}  // namespace Wirekit
