#pragma once

// The scripts that define `window.lumaretHost` before the page's own scripts run. Both hosts share
// one core (listeners, channels, ordering); each adds its own transport.
//
// Ordering: every event and channel message the host sends to a page is numbered by the order it
// was sent in, and each command's answer carries how many had been sent before it. The page holds an
// answer back until it has received those, so a channel's messages always reach their handler
// before the result of the command that owns the channel, whatever way each travelled.

#include <string>

namespace lumaret::shell {

// The user script of the desktop window: its transport is the "lumaret" script message handler
// (answers come back as the handler's reply), and the host delivers events by calling
// `window.__lumaretHostDeliver(seq, message)`.
const std::string& gtk_bridge_script();

// /__host/bridge.js of lumaret-serve: commands are POSTed to /__host/invoke with the token from the
// page's URL fragment, events arrive over the /__host/events stream. A dialog call the host leaves to the
// page resolves with {__lumaretPageDialog: {kind, options, answer(value), listFolders(path)}}.
const std::string& serve_bridge_script();

// How long a page waits for the events an answer says were sent before it, should one be lost
// (a stream that broke); after that the answer is delivered anyway.
inline constexpr int BRIDGE_ORDER_WAIT_MS = 2000;

}  // namespace lumaret::shell
