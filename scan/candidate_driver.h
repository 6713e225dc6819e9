#pragma once
// The candidate search: runs the seven stages over the scan results in their fixed
// order, with a progress check after each.
#include "scan/fs_candidate.h"

class Driver;

// Empties out and fills it with the candidates the evidence suggests. A cancel at a
// progress check throws InterruptedException and leaves out partly built.
void CreateFSCollection(FSCollection& out, CreateFSCollectionParameters& params);

// How far past the source's end a volume may reach: HEADS x 4 x SECTORS of the
// drive (64260 with the default geometry).
uint32_t candidateWindowSectors(const Driver& driver);

// Sets `selected` on every candidate whose expected partition type is of FAT or
// NTFS class and clears it on the others.
void markSelectedCandidates(FSCollection& collection);
