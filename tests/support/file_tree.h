#pragma once
// Folders, files and symbolic links named relative to a fresh temporary root, for
// tests that stand up a machine of plain files (sysfs, /dev, mount tables).
#include "support/temp_dir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

class FileTree {
 public:
  explicit FileTree(const char* prefix = "quarvik-tree") : root_(prefix) {}

  // The absolute path of `relative`; path("") is the root with a slash after it.
  std::string path(const std::string& relative) const { return root_.file(relative); }

  void makeFolder(const std::string& relative) const {
    ASSERT_EQ(g_mkdir_with_parents(path(relative).c_str(), 0755), 0) << relative;
  }
  // Writes the file, making the folders above it first.
  void writeFile(const std::string& relative, const std::string& content) const {
    gchar* folder = g_path_get_dirname(path(relative).c_str());
    g_mkdir_with_parents(folder, 0755);
    g_free(folder);
    ASSERT_TRUE(g_file_set_contents(path(relative).c_str(), content.data(), static_cast<gssize>(content.size()),
                                    nullptr))
        << relative;
  }
  void link(const std::string& relative, const std::string& target) const {
    ASSERT_EQ(symlink(target.c_str(), path(relative).c_str()), 0) << relative;
  }

 private:
  TempDir root_;
};
