#pragma once

#include "os/files.h"

#include <string>
#include <vector>

// Names of one directory's entries, in name order without regard to case.
// The names live in one block that keeps its room from one directory to the
// next, so adding a name costs no allocation once the walk is under way.
struct NameList {
    struct Item {
        int name;       // offset of the name, which ends in a '\0'
        int nameLength;
        int key;        // offset of the sort key: the name with its case folded
        int keyLength;
        int role;       // what the file is to the walk's visitor
        bool isLink;
        DirId target;   // where a link leads
        FileStatus listed; // what the listing said of it, where it says so
    };
    std::string bytes;
    std::vector<Item> items;
};

void clearNames(NameList &list);
// Adds the entry's name, with its role; with inOrder false it gets no sort
// key, and the list is not to be sorted.
void addName(NameList &list, const DirEntry &entry, int role, bool inOrder = true);
// Folded names in order; names equal but for case keep a fixed order, by
// their bytes (upper case first).
void sortNames(NameList &list);
// The same order for two names: negative, zero or positive.
int compareNames(const char *a, int aLength, const char *b, int bLength);

inline const char *nameAt(const NameList &list, const NameList::Item &item)
{
    return list.bytes.data() + item.name;
}
