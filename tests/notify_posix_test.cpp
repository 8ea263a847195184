// Desktop notifications through a private session bus of the test's own,
// with a stand-in notification service on it.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "child.h"
#include "notify.h"
#include "testutil.h"

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

// A dbus-daemon on a socket in a temporary folder, ended with the test.
struct privateBus {
  // Holds the config, the socket and the daemon's out and err logs, all removed with the test.
  TempDir d;
  pid_t pid = -1;
  std::string address;
  privateBus() {
    std::string config = d / "bus.conf";
    writeFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:path=" +
                  d / "bus" +
                  "</listen><auth>EXTERNAL</auth>"
                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // --nofork keeps the daemon as the spawned process itself, so the destructor's kill reaches
    // it.
    pid = kestrune::testing::spawn({"dbus-daemon", "--nofork", "--config-file=" + config}, {}, d / "out", d / "err");
    address = "unix:path=" + d / "bus";
    // The socket file appears once the daemon listens. The wait is at most 6000 × 10 ms = 60 s,
    // and the loop ends early as soon as the file exists.
    for (int i = 0; i < 6000 && !std::filesystem::exists(d / "bus"); i++) std::this_thread::sleep_for(10ms);
  }
  // waitpid reaps the killed daemon so no zombie outlives the test.
  ~privateBus() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Owns org.freedesktop.Notifications and keeps what each Notify call said.
struct standInService {
  // serve sets ready once it owns the name, and done ends its loop from the destructor.
  std::atomic<bool> ready{false}, done{false};
  std::mutex mu;
  // Written on the serve thread and read by the test, so both sides take mu.
  std::vector<std::pair<std::string, std::string>> got;  // summary, body
  std::thread t;

  explicit standInService(const std::string& address) {
    t = std::thread([this, address] { serve(address); });
    // If serve returns early because opening or registering fails, ready stays false. The wait
    // then runs its full 60 s and the test's ASSERT on ready fails.
    for (int i = 0; i < 6000 && !ready; i++) std::this_thread::sleep_for(10ms);
  }
  ~standInService() {
    done = true;
    t.join();
  }
  void serve(const std::string& address) {
    DBusError err;
    dbus_error_init(&err);
    DBusConnection* c = dbus_connection_open_private(address.c_str(), &err);
    if (!c || !dbus_bus_register(c, &err)) return;
    dbus_bus_request_name(c, "org.freedesktop.Notifications", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err);
    ready = true;
    while (!done) {
      // The 50 ms timeout bounds how long the loop takes to notice done.
      dbus_connection_read_write(c, 50);
      while (DBusMessage* m = dbus_connection_pop_message(c)) {
        if (dbus_message_is_method_call(m, "org.freedesktop.Notifications", "Notify")) {
          const char *app, *icon, *summary, *body;
          dbus_uint32_t replaces;
          // Only the first five Notify arguments are read, in the order app, replaces id, icon,
          // summary, body. The remaining arguments are left unread.
          if (dbus_message_get_args(m, &err, DBUS_TYPE_STRING, &app, DBUS_TYPE_UINT32, &replaces, DBUS_TYPE_STRING,
                                    &icon, DBUS_TYPE_STRING, &summary, DBUS_TYPE_STRING, &body, DBUS_TYPE_INVALID)) {
            std::lock_guard lock(mu);
            got.emplace_back(summary, body);
          }
          dbus_error_free(&err);
          // A reply carrying id 7 is sent even when the arguments did not parse, so the caller's
          // method call always completes.
          DBusMessage* reply = dbus_message_new_method_return(m);
          dbus_uint32_t id = 7;
          dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
          dbus_connection_send(c, reply, nullptr);
          dbus_connection_flush(c);
          dbus_message_unref(reply);
        }
        dbus_message_unref(m);
      }
    }
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};

}  // namespace

TEST(Notify, ReachesTheNotificationService) {
  privateBus bus;
  EnvVar a("DBUS_SESSION_BUS_ADDRESS", bus.address);
  standInService service(bus.address);
  ASSERT_TRUE(service.ready);
  auto err = notifyDesktop("Skyreach Tactics is ready to play", "Built in /home/p/kestrune/skyreach");
  ASSERT_FALSE(err) << err->message();
  std::lock_guard lock(service.mu);
  ASSERT_EQ(service.got.size(), 1u);
  EXPECT_EQ(service.got[0].first, "Skyreach Tactics is ready to play");
  EXPECT_EQ(service.got[0].second, "Built in /home/p/kestrune/skyreach");
}

// Where nothing shows notifications, it says why and returns: the launcher goes on.
TEST(Notify, NothingWhereNoServiceRuns) {
  privateBus bus;
  {
    EnvVar a("DBUS_SESSION_BUS_ADDRESS", bus.address);
    auto err = notifyDesktop("x", "y");
    ASSERT_TRUE(err);
    EXPECT_NE(err->message().find("no notification service answered"), std::string::npos) << err->message();
  }
  {
    EnvVar a("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    auto err = notifyDesktop("x", "y");
    ASSERT_TRUE(err);
    EXPECT_NE(err->message().find("no session bus"), std::string::npos) << err->message();
  }
  {
    EnvVar a("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus.d / "nothing-here");
    auto err = notifyDesktop("x", "y");
    ASSERT_TRUE(err);
    EXPECT_NE(err->message().find("connecting to the session bus"), std::string::npos) << err->message();
  }
}
