#include "tree/batch_sync_queue.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

namespace tree {

namespace {

const char kSeparator = G_DIR_SEPARATOR;

// The most files a batch may hold so that two batches of descriptors fit within the
// process's limit, raised towards its hard limit when it is lower.
size_t filesWithinDescriptorLimit(size_t wanted) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::min<size_t>(wanted, 64);
  const rlim_t needed = rlim_t(2 * wanted + BatchSyncQueue::kSpareDescriptors);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return wanted;
  const rlim_t spare = BatchSyncQueue::kSpareDescriptors;
  const size_t fit = limit.rlim_cur > spare + 2 ? size_t((limit.rlim_cur - spare) / 2) : 1;
  return std::max<size_t>(1, std::min(wanted, fit));
}

// The folder holding the entry of a relative path; "" is the root.
std::string folderOf(const std::string& path) {
  const size_t separator = path.rfind(kSeparator);
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

bool isBelow(const std::string& folder, const std::string& path) {
  return folder.empty() ||
         (path.size() > folder.size() && path[folder.size()] == kSeparator && path.compare(0, folder.size(), folder) == 0);
}

}  // namespace

BatchSyncQueue::BatchSyncQueue(std::string root, Durability durability)
    : root_(std::move(root)), durability_(std::move(durability)) {
  BatchLimits& limits = durability_.limits;
  limits.files = filesWithinDescriptorLimit(limits.files == 0 ? 1 : limits.files);
  if (limits.bytes == 0) limits.bytes = 1;
  thread_ = std::thread(&BatchSyncQueue::run, this);
}

BatchSyncQueue::~BatchSyncQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  thread_.join();
  // Nobody is left to hear how they end; their data stays for the system to write.
  for (File& file : files_) {
    if (file.fd >= 0) close(file.fd);
  }
}

void BatchSyncQueue::push(int fd, const std::string& path, uint64_t bytes, std::vector<std::string> newFolders) {
  struct stat info;
  // A device that cannot be told is synced file by file (see trusted).
  const dev_t device = fstat(fd, &info) == 0 ? info.st_dev : dev_t(-1);
  std::lock_guard<std::mutex> lock(mutex_);
  if (broken_) {
    close(fd);
    files_.push_back(File{-1, path, device, true, 0, broken_});
    return;
  }
  files_.push_back(File{fd, path, device, false, 0, nullptr});
  for (std::string& folder : newFolders) openFolders_.push_back(std::move(folder));
  openBytes_ += bytes;
  if (openFiles() == 1) {
    openSince_ = std::chrono::steady_clock::now();
    // The thread times the batch's age from now.
    work_.notify_one();
  }
  if (openFiles() >= durability_.limits.files || openBytes_ >= durability_.limits.bytes) closeOpenBatch();
}

size_t BatchSyncQueue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return files_.size();
}

bool BatchSyncQueue::oldestDone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !files_.empty() && files_.front().done;
}

int BatchSyncQueue::takeOldest(std::string& path) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (files_.empty()) return 0;
  if (!files_.front().done) {
    // The batch need not fill up first: someone waits for it.
    if (taken_ >= closed_) closeOpenBatch();
    done_.wait(lock, [this] { return files_.front().done; });
  }
  path = std::move(files_.front().path);
  const int error = files_.front().error;
  const std::exception_ptr thrown = files_.front().thrown;
  files_.pop_front();
  ++taken_;
  if (thrown) std::rethrow_exception(thrown);
  return error;
}

void BatchSyncQueue::closeOpenBatch() {
  if (openFiles() == 0) return;
  batches_.push_back(Batch{taken_ + files_.size(), std::move(openFolders_)});
  openFolders_.clear();
  closed_ = batches_.back().end;
  openBytes_ = 0;
  work_.notify_one();
}

void BatchSyncQueue::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  try {
    for (;;) {
      if (stop_) return;
      if (batches_.empty()) {
        if (openFiles() == 0) {
          work_.wait(lock);
          continue;
        }
        const auto due = openSince_ + durability_.limits.age;
        if (std::chrono::steady_clock::now() < due) {
          work_.wait_until(lock, due);
          continue;
        }
        closeOpenBatch();
      }
      Batch batch = std::move(batches_.front());
      batches_.pop_front();
      // Taken back only once done, so none of them leaves files_ meanwhile; files
      // added behind them leave them where they are.
      std::vector<File*> files;
      files.reserve(size_t(batch.end - started_));
      for (uint64_t number = started_; number < batch.end; ++number) files.push_back(&files_[size_t(number - taken_)]);
      started_ = batch.end;
      lock.unlock();
      syncBatch(files, batch.folders);
      lock.lock();
      for (File* file : files) file->done = true;
      done_.notify_all();
    }
  } catch (...) {
    // Nothing leaves the thread: every file not done yet, and every file handed over
    // later, carries what stopped it to whoever takes it back.
    if (!lock.owns_lock()) lock.lock();
    broken_ = std::current_exception();
    for (File& file : files_) {
      if (file.done) continue;
      if (file.fd >= 0) close(file.fd);
      file.fd = -1;
      file.thrown = broken_;
      file.done = true;
    }
    done_.notify_all();
  }
}

bool BatchSyncQueue::trusted(dev_t device, int fd) {
  if (!durability_.syncfs || device == dev_t(-1)) return false;
  const auto known = trusted_.find(device);
  if (known != trusted_.end()) return known->second;
  const bool result = syncfsReportsWriteErrorsFor(fd);
  trusted_.emplace(device, result);
  return result;
}

void BatchSyncQueue::syncBatch(const std::vector<File*>& files, const std::vector<std::string>& folders) {
  // Most often one file system; a folder that existed may be another one's mount point.
  std::vector<dev_t> devices;
  for (const File* file : files) {
    if (std::find(devices.begin(), devices.end(), file->device) == devices.end()) devices.push_back(file->device);
  }
  // The folders whose entries must reach the disk: those made for the batch and the
  // folders holding them, and where syncfs did not do it, those holding its files.
  std::set<std::string> toSync(folders.begin(), folders.end());
  for (const std::string& folder : folders) toSync.insert(folderOf(folder));
  for (const dev_t device : devices) {
    const auto first = std::find_if(files.begin(), files.end(), [device](const File* f) { return f->device == device; });
    int error = -1;
    if (trusted(device, (*first)->fd)) {
      try {
        error = durability_.syncfs((*first)->fd);
      } catch (...) {
        // As a failed syncfs: each file's own sync tells.
        error = -1;
      }
    }
    if (error == 0) continue;
    for (File* file : files) {
      if (file->device != device) continue;
      try {
        file->error = durability_.fsync(file->fd, file->path);
      } catch (...) {
        file->thrown = std::current_exception();
      }
      toSync.insert(folderOf(file->path));
    }
  }
  for (const std::string& folder : toSync) {
    std::exception_ptr thrown;
    const int error = syncFolder(folder, thrown);
    if (error == 0 && !thrown) continue;
    // The entries of the files below it may be lost: theirs is the folder's failure.
    for (File* file : files) {
      if (file->error != 0 || file->thrown || !isBelow(folder, file->path)) continue;
      file->error = error;
      file->thrown = thrown;
    }
  }
  for (File* file : files) {
    // close is not retried: on Linux the descriptor is gone even after EINTR.
    if (close(file->fd) != 0 && file->error == 0 && !file->thrown) file->error = errno;
    file->fd = -1;
  }
}

int BatchSyncQueue::syncFolder(const std::string& folder, std::exception_ptr& thrown) {
  // The root may be reached through a link (the user's choice); the folders made
  // below it never are.
  const std::string path = folder.empty() ? (root_.empty() ? std::string(".") : root_) : root_ + folder;
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.empty() ? 0 : O_NOFOLLOW));
  if (fd < 0) return errno;
  int error = 0;
  try {
    error = durability_.fsync(fd, folder);
  } catch (...) {
    thrown = std::current_exception();
  }
  close(fd);
  return error;
}

}  // namespace tree
