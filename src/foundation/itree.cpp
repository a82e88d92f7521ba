/*
 * Keeps intervals in a height-balanced search tree ordered by lo, where maxHi lets a search skip
 * subtrees that end too early. An insertion descends recursively, then on the way back relinks
 * children, corrects balances, rotates where needed and refreshes maxHi. Intervals with an equal
 * lo share one node and its sorted list, filled by the same list insertion that gathers search
 * results.
 */
#include "foundation/itree.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr I64 kNoMaxHi = -9223372036854775807LL; // an absent child

// Reads only the direct children, so their maxHi must already be right: callers work from the
// bottom up.
void UpdateMaxHi(ITREE_NODE* node)
{
    I64 m = node->item.hi;
    const I64 l = node->left ? node->left->maxHi : kNoMaxHi;
    const I64 r = node->right ? node->right->maxHi : kNoMaxHi;
    if (l > m)
        m = l;
    if (r > m)
        m = r;
    node->maxHi = m;
}

ITREE_NODE* RotateRight(ITREE_NODE* node)
{
    ITREE_NODE* l = node->left;
    node->left = l->right;
    l->right = node;
    // The old root is now a child of l, so it is updated first. Balances are left to InsertAt.
    UpdateMaxHi(node);
    UpdateMaxHi(l);
    return l;
}

ITREE_NODE* RotateLeft(ITREE_NODE* node)
{
    ITREE_NODE* r = node->right;
    node->right = r->left;
    r->left = node;
    UpdateMaxHi(node);
    UpdateMaxHi(r);
    return r;
}

struct InsertState
{
    // True while the subtree just returned is one level taller than before; ancestors adjust their
    // balance only then.
    bool grown = false;
    bool inserted = false;
};

// Adds an interval to the node that holds its lo; false when memory runs out (node unchanged).
bool AddToNode(ITREE_NODE* node, const ITREE_ITEM& item)
{
    if (node->others == nullptr) {
        node->others = static_cast<ITREE_LIST*>(std::calloc(1, sizeof(ITREE_LIST)));
        if (node->others == nullptr)
            return false;
    }
    ITREE_LIST* others = node->others;
    if (item.hi > node->item.hi) {
        // The old item goes to the front: with hi 9 in the node and 7, 4 in the list, adding 12
        // leaves 12 and 9, 7, 4. It is saved before being overwritten, so a failure loses nothing.
        if (ITREE_ListInsert(others, &node->item, 0) != 0)
            return false;
        node->item = item;
    } else {
        U64 at = 0;
        while (at < others->count && others->items[at].hi > item.hi)
            ++at;
        if (ITREE_ListInsert(others, &item, at) != 0)
            return false;
    }
    UpdateMaxHi(node);
    return true;
}

// Returns the subtree's new root; null only when a new node could not be made at an empty position.
ITREE_NODE* InsertAt(ITREE_NODE* node, const ITREE_ITEM& item, InsertState& st)
{
    if (node == nullptr) {
        ITREE_NODE* created = static_cast<ITREE_NODE*>(std::calloc(1, sizeof(ITREE_NODE)));
        if (created == nullptr)
            return nullptr;
        created->item = item;
        created->maxHi = item.hi;
        st.grown = st.inserted = true;
        return created;
    }
    if (item.lo == node->item.lo) {
        st.inserted = AddToNode(node, item);
        return node;
    }
    if (item.lo < node->item.lo) {
        ITREE_NODE* sub = InsertAt(node->left, item, st);
        // The allocation failed at the empty link, and grown is still false, so no ancestor
        // changes its balance.
        if (sub == nullptr)
            return node;
        node->left = sub;
        if (st.grown) {
            --node->balance;
            if (node->balance == 0) {
                st.grown = false;
            } else if (node->balance == -2) {
                ITREE_NODE* l = node->left;
                ITREE_NODE* root;
                // One rotation is enough when l leans left too. Otherwise its right child rises
                // two levels: adding lo 30, 10, 20 puts 20 above 10 and 30.
                if (l->balance == -1) {
                    root = RotateRight(node);
                    root->balance = 0;
                    root->right->balance = 0;
                } else {
                    // Taken before the rotations relink l->right. The grandchild's subtrees are
                    // split between l and node, and the one given the shorter subtree leans away
                    // from it.
                    const I32 gb = l->right->balance;
                    node->left = RotateLeft(l);
                    root = RotateRight(node);
                    root->balance = 0;
                    root->left->balance = gb == 1 ? -1 : 0;
                    root->right->balance = gb == -1 ? 1 : 0;
                }
                // The subtree has its height from before the insertion again, so nothing above
                // needs rebalancing.
                st.grown = false;
                return root;
            }
        }
    } else {
        ITREE_NODE* sub = InsertAt(node->right, item, st);
        if (sub == nullptr)
            return node;
        node->right = sub;
        if (st.grown) {
            ++node->balance;
            if (node->balance == 0) {
                st.grown = false;
            } else if (node->balance == 2) {
                ITREE_NODE* r = node->right;
                ITREE_NODE* root;
                if (r->balance == 1) {
                    root = RotateLeft(node);
                    root->balance = 0;
                    root->left->balance = 0;
                } else {
                    const I32 gb = r->left->balance;
                    node->right = RotateRight(r);
                    root = RotateLeft(node);
                    root->balance = 0;
                    root->left->balance = gb == 1 ? -1 : 0;
                    root->right->balance = gb == -1 ? 1 : 0;
                }
                st.grown = false;
                return root;
            }
        }
    }
    // Needed even when no height changed: the new interval may raise the largest hi along the
    // whole path.
    UpdateMaxHi(node);
    return node;
}

} // namespace

int ITREE_Insert(ITREE* tree, I64 lo, I64 hi)
{
    if (tree == nullptr)
        return -1;
    InsertState st;
    ITREE_NODE* root = InsertAt(tree->root, ITREE_ITEM{lo, hi, 1}, st);
    if (root != nullptr)
        tree->root = root;
    if (!st.inserted)
        return -1;
    ++tree->count;
    return 0;
}

int ITREE_FindOverlaps(const ITREE_NODE* node, I64 lo, I64 hi, ITREE_LIST* results)
{
    if (node == nullptr || results == nullptr)
        return 0;
    int rc = 0;
    // Ends are included: an interval ending exactly at lo overlaps.
    if (node->left != nullptr && lo <= node->left->maxHi)
        rc |= ITREE_FindOverlaps(node->left, lo, hi, results);
    if (node->item.hi >= lo && node->item.lo <= hi) {
        rc |= ITREE_ListInsert(results, &node->item, results->count);
        if (const ITREE_LIST* others = node->others) {
            for (U64 i = 0; i < others->count; ++i) {
                const ITREE_ITEM& e = others->items[i];
                // Descending hi allows the stop: for a search from 5, hi values 10, 6, 4 end at 4.
                if (e.hi < lo || e.lo > hi)
                    break;
                rc |= ITREE_ListInsert(results, &e, results->count);
            }
        }
    }
    // Every lo on the right is greater than this one, so when this lo equals hi nothing there can
    // overlap.
    if (node->right != nullptr && node->item.lo < hi)
        rc |= ITREE_FindOverlaps(node->right, lo, hi, results);
    // A failed append does not stop the search, so after -1 the list may hold part of the
    // overlaps.
    return rc ? -1 : 0;
}

int ITREE_FreeNode(ITREE_NODE* node)
{
    if (node == nullptr)
        return -1;
    ITREE_FreeNode(node->left);
    ITREE_FreeNode(node->right);
    if (node->others != nullptr) {
        std::free(node->others->items);
        std::free(node->others);
    }
    std::free(node);
    return 0;
}

int ITREE_ListInsert(ITREE_LIST* list, const ITREE_ITEM* item, U64 index)
{
    if (list == nullptr || item == nullptr)
        return -1;
    const ITREE_ITEM copy = *item; // item may point into this list
    // A zeroed list gets 4 slots; once it holds 3 items, the next insertion doubles them to 8.
    if (list->count + 1 >= list->capacity) {
        // Grows early, so one slot always stays spare.
        const U64 grown = list->capacity ? list->capacity * 2 : 4;
        // Kept apart from list->items, so the list still owns its old array if this fails.
        void* p = std::realloc(list->items, static_cast<size_t>(grown) * sizeof(ITREE_ITEM));
        if (p == nullptr)
            return -1;
        list->items = static_cast<ITREE_ITEM*>(p);
        list->capacity = grown;
    }
    if (index > list->count)
        index = list->count;
    std::memmove(list->items + index + 1, list->items + index,
                 static_cast<size_t>(list->count - index) * sizeof(ITREE_ITEM));
    list->items[index] = copy;
    ++list->count;
    return 0;
}
