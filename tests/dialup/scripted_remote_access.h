// A remote-access service for the tests: a phonebook given as a map, dial
// results as told, notifications sent from a thread of its own when the
// test lets them go, and every call recorded. Installed as the current
// service for its lifetime.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/remote_access.h"

namespace tessiva::dialup::testing {

class ScriptedRemoteAccess : public platform::RemoteAccessService {
 public:
  struct StoredEntry {
    std::string user_name;
    std::string password;
  };
  struct Notification {
    std::int32_t state;
    std::uint32_t error;
  };

  // The script: set before dialling.
  std::map<std::string, StoredEntry> entries;
  std::uint32_t dial_result = 0;
  bool handle_on_failure = false;                // a failed dial still returns a handle
  std::vector<Notification> notifications;       // sent after a dial with a notifier
  bool hold_notifications = false;               // each waits for Release
  std::map<std::uint32_t, std::string> texts;    // besides the platform's own texts

  // What happened: "GetEntryDialParams NAME", "Dial NAME sync|async",
  // "HangUp N".
  std::vector<std::string> calls;
  std::string dialled_user_name;
  std::string dialled_password;

  ScriptedRemoteAccess() : previous_(platform::SetRemoteAccess(this)) {}
  ~ScriptedRemoteAccess() override {
    Release(notifications.size());
    if (sender_.joinable()) sender_.join();
    platform::SetRemoteAccess(previous_);
  }

  // Lets `count` more held notifications go.
  void Release(std::size_t count) {
    std::lock_guard lock(mutex_);
    released_ += count;
    changed_.notify_all();
  }

  // Waits until `count` notifications have gone to the notifier.
  bool WaitSent(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sent_ >= count; });
  }

  std::uint32_t GetEntryDialParams(platform::RASDIALPARAMSA& params) override {
    const std::string name(params.szEntryName, strnlen(params.szEntryName, sizeof params.szEntryName));
    calls.push_back("GetEntryDialParams " + name);
    auto found = entries.find(name);
    if (found == entries.end()) return platform::kRasErrorEntryNotFound;
    Put(found->second.user_name, params.szUserName);
    Put(found->second.password, params.szPassword);
    return 0;
  }

  std::uint32_t Dial(const platform::RASDIALPARAMSA& params, platform::RasDialFunc notifier,
                     platform::HRASCONN& handle) override {
    calls.push_back(std::string("Dial ") + params.szEntryName + (notifier != nullptr ? " async" : " sync"));
    dialled_user_name = params.szUserName;
    dialled_password = params.szPassword;
    handle = dial_result == 0 || handle_on_failure ? ++last_handle_ : platform::kNoConnection;
    if (notifier != nullptr && dial_result == 0) {
      if (sender_.joinable()) sender_.join();
      sender_ = std::thread([this, notifier, script = notifications, hold = hold_notifications] {
        for (const Notification& notification : script) {
          std::unique_lock lock(mutex_);
          if (hold) changed_.wait(lock, [&] { return released_ > sent_; });
          lock.unlock();
          notifier(platform::kRasDialEventMessage, notification.state, notification.error);
          lock.lock();
          ++sent_;
          changed_.notify_all();
        }
      });
    }
    return dial_result;
  }

  std::uint32_t HangUp(platform::HRASCONN handle) override {
    calls.push_back("HangUp " + std::to_string(handle));
    return 0;
  }

  std::uint32_t ErrorString(std::uint32_t code, char* buffer, std::uint32_t size) override {
    auto found = texts.find(code);
    const char* text = found != texts.end() ? found->second.c_str() : platform::RemoteAccessErrorText(code);
    buffer[0] = '\0';
    if (text == nullptr) return 87;
    std::strncpy(buffer, text, size - 1);
    buffer[size - 1] = '\0';
    return 0;
  }

 private:
  template <std::size_t N>
  static void Put(const std::string& value, char (&field)[N]) {
    std::strncpy(field, value.c_str(), N - 1);
  }

  platform::RemoteAccessService* previous_;
  platform::HRASCONN last_handle_ = 0;
  std::thread sender_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t released_ = 0;
  std::size_t sent_ = 0;
};

}  // namespace tessiva::dialup::testing
