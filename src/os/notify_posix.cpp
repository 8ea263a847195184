// Desktop notifications through libdbus, opened at the first notification:
// most runs never show one, and the library would cost every start its load.
#include "notify.h"

#include <dbus/dbus.h>
#include <dlfcn.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "bind_posix.h"

namespace kestrune {

namespace {

// One pointer per libdbus function used, bound by name so the program starts without libdbus
// present.
struct dbusApi {
  decltype(&dbus_error_init) errorInit = nullptr;
  decltype(&dbus_error_free) errorFree = nullptr;
  decltype(&dbus_connection_open_private) open = nullptr;
  decltype(&dbus_bus_register) busRegister = nullptr;
  decltype(&dbus_connection_close) close = nullptr;
  decltype(&dbus_connection_unref) connUnref = nullptr;
  decltype(&dbus_message_new_method_call) newCall = nullptr;
  decltype(&dbus_message_unref) msgUnref = nullptr;
  decltype(&dbus_message_iter_init_append) iterAppend = nullptr;
  decltype(&dbus_message_iter_append_basic) appendBasic = nullptr;
  decltype(&dbus_message_iter_open_container) openContainer = nullptr;
  decltype(&dbus_message_iter_close_container) closeContainer = nullptr;
  decltype(&dbus_connection_send_with_reply_and_block) call = nullptr;
};

// The library, bound once; nullptr when this system has none.
const dbusApi* api() {
  // call_once makes concurrent first callers share one load; a failed load is not tried again, and
  // later calls keep getting nullptr.
  static std::once_flag once;
  static dbusApi a;
  static bool ok = false;
  std::call_once(once, [] {
    void* lib = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    std::string absent;
    bind(lib, "dbus_error_init", a.errorInit, absent);
    bind(lib, "dbus_error_free", a.errorFree, absent);
    bind(lib, "dbus_connection_open_private", a.open, absent);
    bind(lib, "dbus_bus_register", a.busRegister, absent);
    bind(lib, "dbus_connection_close", a.close, absent);
    bind(lib, "dbus_connection_unref", a.connUnref, absent);
    bind(lib, "dbus_message_new_method_call", a.newCall, absent);
    bind(lib, "dbus_message_unref", a.msgUnref, absent);
    bind(lib, "dbus_message_iter_init_append", a.iterAppend, absent);
    bind(lib, "dbus_message_iter_append_basic", a.appendBasic, absent);
    bind(lib, "dbus_message_iter_open_container", a.openContainer, absent);
    bind(lib, "dbus_message_iter_close_container", a.closeContainer, absent);
    bind(lib, "dbus_connection_send_with_reply_and_block", a.call, absent);
    // The library stays loaded either way; only ok decides whether the table is given out.
    ok = absent.empty();
  });
  return ok ? &a : nullptr;
}

// Answers within this long, or the notification is given up.
constexpr int replyMillis = 3000;

}  // namespace

Status notifyDesktop(const std::string& summary, const std::string& body) {
  const dbusApi* d = api();
  if (!d) return Error("no D-Bus library (libdbus-1.so.3) on this system");
  // Without the address no connection is tried at all.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return Error("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");

  DBusError err;
  d->errorInit(&err);
  // Builds the message from err and then frees it; each path calls it at most once.
  auto failed = [&](const std::string& what) {
    Error e(what + ": " + (err.message ? err.message : "failed"));
    d->errorFree(&err);
    return e;
  };
  // A private connection of our own, closed again: the shared one would stay
  // open for the rest of the run and libdbus would own its end.
  DBusConnection* conn = d->open(address, &err);
  if (!conn) return failed("connecting to the session bus");
  Status result;
  // The bus must register the connection before it can address a call to a service name.
  if (!d->busRegister(conn, &err)) {
    result = failed("registering on the session bus");
  } else if (DBusMessage* m = d->newCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                         "org.freedesktop.Notifications", "Notify")) {
    // The Notify arguments go in the specification's order: app name, id to replace, icon,
    // summary, body, actions, hints, timeout.
    const char* app = "kestrune launcher";
    const char* icon = "kestrune-launcher";
    const char* sum = summary.c_str();
    const char* text = body.c_str();
    // Replacing id 0 asks for a new notification, and an expiry of -1 leaves the timeout to the
    // service.
    dbus_uint32_t replaces = 0;
    dbus_int32_t expires = -1;
    DBusMessageIter it, actions, hints;
    d->iterAppend(m, &it);
    // Each step runs only if the one before succeeded; the empty actions and hints arrays are
    // still opened and closed because the call's signature requires them.
    bool ok = d->appendBasic(&it, DBUS_TYPE_STRING, &app) && d->appendBasic(&it, DBUS_TYPE_UINT32, &replaces) &&
              d->appendBasic(&it, DBUS_TYPE_STRING, &icon) && d->appendBasic(&it, DBUS_TYPE_STRING, &sum) &&
              d->appendBasic(&it, DBUS_TYPE_STRING, &text) && d->openContainer(&it, DBUS_TYPE_ARRAY, "s", &actions) &&
              d->closeContainer(&it, &actions) && d->openContainer(&it, DBUS_TYPE_ARRAY, "{sv}", &hints) &&
              d->closeContainer(&it, &hints) && d->appendBasic(&it, DBUS_TYPE_INT32, &expires);
    if (!ok) {
      result = Error("building the notification: out of memory");
    } else if (DBusMessage* reply = d->call(conn, m, replyMillis, &err)) {
      d->msgUnref(reply);
    } else {
      result = failed("no notification service answered");
    }
    d->msgUnref(m);
  } else {
    result = Error("building the notification: out of memory");
  }
  // A private connection is closed before its last reference is dropped, as libdbus requires.
  d->close(conn);
  d->connUnref(conn);
  return result;
}

}  // namespace kestrune
