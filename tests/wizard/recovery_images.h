#pragma once
// Source images for the end-to-end tests, made by the real tools: a FAT32 disk
// whose partition table and boot sector were wiped, an NTFS volume, and files
// laid among noise for the search by content. Each keeps the originals in a
// folder beside it, to compare what comes back with.
#include <string>
#include <vector>

#include "scan/disk_fixtures.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace recovery_images {

using disk_fixtures::q;

// The files every volume holds, written into `folder` (relative paths).
inline bool writeOriginals(const std::string& folder) {
  return disk_fixtures::runTools(
      "mkdir -p " + q(folder) + "\ncd " + q(folder) +
      "\nmkdir -p DOCS/OLD PICS\n"
      "echo 'first note' > DOCS/NOTE1.TXT\n"
      "echo 'second note' > DOCS/NOTE2.TXT\n"
      "echo 'an old one' > DOCS/OLD/OLD.TXT\n"
      "python3 -c 'import random, sys; random.seed(3); sys.stdout.buffer.write(random.randbytes(70000))' "
      "> PICS/DATA.BIN\n"
      "echo readme > README.TXT\n");
}

// The original files, relative to their folder, sorted.
inline std::vector<std::string> originalFiles(const std::string& folder) {
  std::vector<std::string> files;
  const std::string listing = commandOutput("cd " + q(folder) + " && find . -type f | sed 's|^./||' | sort");
  size_t start = 0;
  for (size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1)
    files.push_back(listing.substr(start, end - start));
  return files;
}

// A 64 MiB disk with one FAT32 partition at sector 2048 holding the originals;
// then sector 0 (the partition table) and the partition's boot sector are zeroed,
// so only the backup boot sector and the FATs tell where the volume lies.
inline bool makeWipedFat32Disk(const std::string& image, const std::string& originals) {
  return writeOriginals(originals) &&
         disk_fixtures::runTools(
             "truncate -s 64M " + q(image) + "\necho 'start=2048, type=c' | sfdisk -q " + q(image) +
             " >/dev/null\nmkfs.vfat -F 32 -s 1 -n WIPED --offset 2048 " + q(image) + " 129024 >/dev/null\n"
             "cd " + q(originals) + "\nmcopy -s -i " + q(image) + "@@1M DOCS PICS README.TXT ::/\n"
             "dd if=/dev/zero of=" + q(image) + " bs=512 count=1 conv=notrunc status=none\n"
             "dd if=/dev/zero of=" + q(image) + " bs=512 seek=2048 count=1 conv=notrunc status=none\n");
}

// A 16 MiB NTFS volume holding the originals, filled through an ntfs-3g mount.
inline bool makeNtfsVolume(const std::string& image, const std::string& originals, const std::string& mount) {
  return writeOriginals(originals) &&
         disk_fixtures::runTools("truncate -s 16M " + q(image) + "\nmkntfs -F -Q -q -s 512 -c 4096 -L NTFSVOL " +
                                 q(image) + " >/dev/null 2>&1\nmkdir -p " + q(mount) + "\nntfs-3g " + q(image) + " " +
                                 q(mount) + "\nstatus=0\ncp -r " + q(originals) + "/. " + q(mount) +
                                 "/ || status=$?\nfusermount -u " + q(mount) + " || umount " + q(mount) +
                                 "\nexit $status");
}

// 4 MiB of noise with a JPEG and a PNG picture laid at sector boundaries.
inline bool makeFilesAmongNoise(const std::string& image, const std::string& originals) {
  return disk_fixtures::runTools(
      "mkdir -p " + q(originals) + "\ncd " + q(originals) +
      "\nconvert -size 96x64 gradient:red-blue -strip picture.jpg\n"
      "convert -size 80x80 gradient:green-yellow -strip drawing.png\n"
      "python3 -c 'import random, sys; random.seed(5); sys.stdout.buffer.write(bytes(random.randrange(1, 256) "
      "for _ in range(4 << 20)))' > " + q(image) +
      "\ndd if=picture.jpg of=" + q(image) + " bs=512 seek=1000 conv=notrunc status=none\n"
      "dd if=drawing.png of=" + q(image) + " bs=512 seek=5000 conv=notrunc status=none\n");
}

}  // namespace recovery_images
