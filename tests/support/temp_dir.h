/*
 * The constructor has GLib make a uniquely named folder in the temporary directory, and the
 * destructor deletes it by the stored path.
 */
#pragma once
// A fresh private folder for one test, removed with everything in it afterwards.
#include <glib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

class TempDir {
 public:
  explicit TempDir(const char* prefix = "quarvik-test") {
    const std::string pattern = std::string(prefix) + "-XXXXXX";
    gchar* made = g_dir_make_tmp(pattern.c_str(), nullptr);
    if (!made) throw std::runtime_error("cannot make a temporary folder");
    path_ = made;
    g_free(made);
  }
  ~TempDir() {
    // Failures go into this code, because an exception leaving the destructor would end the
    // program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Only joins the path; nothing is created.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
