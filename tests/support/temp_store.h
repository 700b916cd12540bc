// TempStore, for tests: the program's SQLite store in a fresh temporary
// directory, migrated, removed with the directory when the TempStore ends.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "internal/vpnservice/store/store.h"

namespace vpnservice {

class TempStore {
 public:
  TempStore() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "gatepass-store-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    store_ = open();
    if (store_) {
      vpnproto::Status failed = store_->migrate();
      EXPECT_EQ(failed, std::nullopt) << failed->text;
    }
  }
  ~TempStore() {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  Store& operator*() { return *store_; }
  Store* operator->() { return store_.get(); }
  std::string path() const { return (dir_ / "gatepass.db").string(); }
  const std::filesystem::path& dir() const { return dir_; }

  // Runs SQL on the store's file through a connection of its own, behind
  // the store's back.
  void exec(const char* sql) const {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);
  }

  // A second connection to the same store, as another instance has.
  std::unique_ptr<Store> open() const {
    vpnproto::Result<std::unique_ptr<Store>> store = openStore(path(), StoreSettings{});
    EXPECT_TRUE(store.has_value()) << store.error().text;
    return store ? std::move(*store) : nullptr;
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Store> store_;
};

}  // namespace vpnservice
