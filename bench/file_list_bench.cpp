// Times the browser's file list on one folder of many entries (100,000 unless
// given): listing the folder into the list, sorting it by each of its four
// columns in both orders, and listing the folder again while it is sorted. Each
// time includes GTK handling what the step left pending, drawing among it. The
// folder is an in-memory tree of entries with varied names, sizes, times and
// statuses, shown in a window on a private Xvfb server the program starts.
//   file_list_bench [ENTRIES]
#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "../tests/support/gui/xvfb_server.h"
#include "../tests/tree/memory_tree.h"
#include "app/stock_items.h"
#include "app/ui_interface.h"
#include "foundation/resource_folder.h"
#include "tree/tree_records.h"
#include "wizard/file_list_panel.h"
#include "wizard/panel_services.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// An owner that does nothing with what the list reports.
class BenchOwner : public InterfaceForPanels {
 public:
  explicit BenchOwner(const CountedPointer<tree::Map>& map) : InterfaceForPanels(map, nullptr) {}
  void showFolder(const tree::MapPosition&) override {}
  void activatePosition(const tree::MapPosition&) override {}
  bool setCheckedFromTree(const tree::MapPosition&, bool select) override { return select; }
  bool setCheckedFromList(const tree::MapPosition&, bool select) override { return select; }
  gtk::Interface* getInterface() override { return &ui_; }
  TreeInterface* getTreeInterface() override { return nullptr; }

 private:
  gtk::Interface ui_{nullptr};
};

// A small generator of its own, so that every run lists the same folder.
class Random {
 public:
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// One folder of `entries` entries: one in a hundred a folder, the files with
// names in mixed case (some beyond ASCII), sizes up to 2^40, times (a few
// missing), every link status and some deleted.
CountedPointer<tree::Map> bigFolder(uint32_t entries) {
  Random random;
  memory_tree::Disk disk;
  std::vector<tree::Element>& list = disk.directories[1].entries;
  list.reserve(entries);
  const char* const stems[] = {"Report", "photo", "\xc3\x89t\xc3\xa9", "data", "Zebra", "notes"};
  for (uint32_t i = 0; i < entries; ++i) {
    const uint64_t r = random.next();
    char name[64];
    std::snprintf(name, sizeof name, "%s %08" PRIx64 " %u.%s", stems[r % 6], (r >> 8) & 0xFFFFFFFF, i,
                  (r & 0x100) ? "TXT" : "jpg");
    if (i % 100 == 0) {
      list.push_back(memory_tree::directory(name, 1000 + i));
      continue;
    }
    const uint32_t time = (r >> 40) % 50 == 0 ? tree::kNoTime : uint32_t(r >> 16);
    tree::Element element(name, 1000 + i, tree::kNoIndex, random.next() >> 24, time);
    element.setLinkStatus(int((r >> 3) % 3));
    element.setFlag(tree::DELETED, (r >> 5) % 7 == 0);
    list.push_back(element);
  }
  CountedPointer<tree::Map> map(new memory_tree::MemoryTree(1, false, false, disk));
  map->processPending();
  return map;
}

// Lets GTK handle what is pending, drawing among it.
void settle() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

int rowCount(GtkTreeView* view) { return gtk_tree_model_iter_n_children(gtk_tree_view_get_model(view), nullptr); }

}  // namespace

int main(int argc, char** argv) {
  const long entries = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
  if (argc > 2 || entries < 1 || entries > 10000000) {
    std::fprintf(stderr, "usage: file_list_bench [ENTRIES]\n");
    return 2;
  }
  guitest::XvfbServer server;
  std::string error;
  if (!server.start(error)) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", error.c_str());
    return 1;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "GTK cannot open the display %s\n", g_getenv("DISPLAY"));
    return 1;
  }
  ResourceFolder::instance().set(programFolder() + "/lib");
  gtk::registerStockItems();

  Clock::time_point start = Clock::now();
  CountedPointer<tree::Map> map = bigFolder(uint32_t(entries));
  std::printf("tree of %ld entries in one folder: %.3f s\n", entries, secondsSince(start));

  BenchOwner owner(map);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(window), scrolled);
  auto list = std::make_unique<gtk::FileListPanel>(&owner, GTK_SCROLLED_WINDOW(scrolled));
  gtk_widget_show_all(window);
  settle();
  GtkTreeView* view = list->treeView();

  start = Clock::now();
  list->fill(tree::topPosition);
  settle();
  std::printf("list the folder (unsorted): %.3f s, %d rows\n", secondsSince(start), rowCount(view));

  const char* const names[] = {"name", "size", "time", "status"};
  for (int column = 1; column <= 4; ++column) {
    for (GtkSortType order : {GTK_SORT_ASCENDING, GTK_SORT_DESCENDING}) {
      start = Clock::now();
      gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(gtk_tree_view_get_model(view)), column, order);
      settle();
      std::printf("sort by %-6s %s: %.3f s\n", names[column - 1],
                  order == GTK_SORT_ASCENDING ? "ascending " : "descending", secondsSince(start));
    }
  }
  list->clear();
  settle();
  start = Clock::now();
  list->fill(tree::topPosition);
  settle();
  std::printf("list the folder again, sorted by status descending: %.3f s, %d rows\n", secondsSince(start),
              rowCount(view));

  list.reset();
  gtk_widget_destroy(window);
  settle();
  return 0;
}
