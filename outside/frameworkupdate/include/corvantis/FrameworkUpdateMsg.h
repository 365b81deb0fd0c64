// The operator application's framework update message. Every process that
// posts or handles it registers it by this name (RegisterWindowMessage), so
// this is the one place the name is written; wparam carries the update's code.
#pragma once

#define VLX_FRAMEWORK_UPDATE_MSG_NAME "CorvantisFrameworkUpdateMsg"

namespace corvantis {

inline constexpr char kFrameworkUpdateMsgName[] = VLX_FRAMEWORK_UPDATE_MSG_NAME;
inline constexpr wchar_t kFrameworkUpdateMsgNameW[] = L"" VLX_FRAMEWORK_UPDATE_MSG_NAME;

}  // namespace corvantis
