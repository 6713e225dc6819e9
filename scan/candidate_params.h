#pragma once
// The volume parameters of a chosen candidate, as handed to the file-system readers.
#include "scan/fs_candidate.h"
#include "scan/fs_params.h"

class Driver;

// From the found boot sector, else the found backup, else a boot sector rebuilt from
// the candidate's evidence. False when the candidate is no NTFS volume or the
// parameters are not valid.
bool formNtfsFsParams(const FSCandidate& candidate, NTFS_FS_PARAMS& out, Driver* driver);
// From the found boot sector's (or backup's) geometry when there is one, else from a
// boot sector rebuilt from the evidence. False when the candidate is no FAT12/16/32
// volume or the parameters are not valid.
bool formFatFsParams(const FSCandidate& candidate, FAT_FS_PARAMS& out, Driver* driver);
// Whichever of the two the candidate's expected partition type calls for; fsCode
// says which half was filled (kNone when neither could be formed).
bool formFsParams(const FSCandidate& candidate, FS_PARAMS& out, Driver* driver);
