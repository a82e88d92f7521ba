#pragma once
// AVL interval tree of closed intervals [lo, hi]; each node holds all intervals that start at its lo.
#include "foundation/types.h"

struct ITREE_ITEM
{
    I64 lo;
    I64 hi;
    U64 value;
};

// Growable item list (storage from the C allocator; the owner frees items with free()).
struct ITREE_LIST
{
    U64 count;
    U64 capacity;
    ITREE_ITEM* items;
};

struct ITREE_NODE
{
    I32 balance;        // height(right) - height(left)
    I64 maxHi;          // largest hi in this subtree
    ITREE_ITEM item;    // of the intervals starting at this lo, one with the largest hi
    ITREE_LIST* others; // the others starting at this lo, descending hi
    ITREE_NODE* left;
    ITREE_NODE* right;
};

struct ITREE
{
    I64 count; // intervals inserted
    ITREE_NODE* root;
};

// Inserts {lo, hi, 1}; 0, or -1 for a missing tree or when memory runs out (tree unchanged).
int ITREE_Insert(ITREE* tree, I64 lo, I64 hi);
// Appends every interval of the subtree that overlaps [lo, hi] (ends included), ascending lo, each node's
// own item before its others; 0, or -1 when the list cannot grow.
int ITREE_FindOverlaps(const ITREE_NODE* node, I64 lo, I64 hi, ITREE_LIST* results);
// Frees the node, its subtrees and lists; -1 for a missing node. The owner then empties root and count.
int ITREE_FreeNode(ITREE_NODE* node);
// Inserts a copy of item at index (at the end when index is beyond the count); 0, or -1.
int ITREE_ListInsert(ITREE_LIST* list, const ITREE_ITEM* item, U64 index);
