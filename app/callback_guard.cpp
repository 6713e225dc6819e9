/*
 * Sorts the exception in flight by rethrowing it: a cancellation goes only to the log, anything
 * else also to an error box.
 */
#include "app/callback_guard.h"

#include <exception>
#include <string>

#include "app/markup.h"
#include "app/message_box.h"
#include "foundation/debug_log.h"
#include "foundation/i18n.h"
#include "foundation/progress.h"

namespace gtk {

void reportCurrentException(GtkWindow* parent) {
  try {
    // A bare throw with no exception being handled ends the program through std::terminate, hence
    // the need for a surrounding catch block.
    throw;
  } catch (const InterruptedException&) {
    *debugLog << "CallbackGuard(20): cancelled" << '\n';
  } catch (const std::exception& error) {
    *debugLog << "CallbackGuard(22): " << error.what() << '\n';
    messageBox(kErrorBox, markupEscape(std::string(_("Exception: ")) + error.what()), parent);
  } catch (...) {
    *debugLog << "CallbackGuard(25): unknown exception" << '\n';
    messageBox(kErrorBox, markupEscape(_("Unknown exception")), parent);
  }
}

}  // namespace gtk
