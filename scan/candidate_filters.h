#pragma once
// The filters that thin out the candidate collection before the disk layout is
// worked out. The single filters are declared with the candidate types.
#include "scan/fs_candidate.h"

class Driver;

// How many of the seven evidence parts (partition, boot, backup boot, FATs, root
// directory, subdirectories, NTFS volume) the candidate has.
int evidencePartCount(const FSCandidate& candidate);

// Both filters in the order the analysis runs them: the evidence filter, then the
// strict consistency filter. out is not cleared first.
void filterCandidates(FSCollection& out, const FSCollection& in, Driver* driver);
