#include "ppm/tree.hpp"

#include <cstring>
#include <new>

namespace quellpack::ppm {

namespace {

// A new node, its statistics word with it: all of it is written before
// any record names it.
uint32_t newNode(Tree& tree, Node shape, stats::Stats st) {
    const uint32_t i = tree.nodes.push();
    tree.nodes[i] = shape;
    tree.statWords.push();
    tree.statWords[i] = st;
    return i;
}

// The chain of new contexts selected by window[j], window[j-1], ..., window[0]:
// each new node starts with the byte that follows its own key in the window.
// When the last is a full-order context, it is packed, and so is the one
// above it if that is new too.
uint32_t newBranch(Tree& tree, const uint8_t* window, int j, bool fullOrder) {
    uint32_t below;
    int k = 1;
    if (!fullOrder) {
        below = newNode(tree, Node{0, Leaf, 0}, stats::newDet(window[1]));
    } else if (j == 0) {
        below = packLeaf(window[1]);
    } else {
        below = packPair(window[2], window[0], window[1]);
        k = 2;
    }
    for (; k <= j; ++k) below = newNode(tree, Node{below, CxDet, window[k - 1]}, stats::newDet(window[k + 1]));
    return below;
}

// Copies n bytes through the C library. Out of line on purpose: inlined, a
// copy whose size the compiler can bound (a table's keys or children)
// becomes `rep movs`, whose start-up costs more than the library's copy of
// so few bytes.
[[gnu::noinline]] void copyBytes(unsigned char* to, const unsigned char* from, size_t n) { std::memcpy(to, from, n); }

// A new table of n + 1 children: the n of `keys`/`children` and (b, child).
uint32_t newTable(Tree& tree, uint32_t n, const unsigned char* keys, const unsigned char* children, uint32_t b,
                  uint32_t child) {
    if (n + 1 > kListChildren) {
        const uint32_t index = tree.tables->alloc(stats::blockUnits(kDirectUnits));
        const ChildTable t{tree.tables->at(index)};
        std::memset(t.slot(0), 0, 4 * 256);
        for (uint32_t i = 0; i < n; ++i) stats::store32(t.slot(keys[i]), stats::load32(children + 4 * i));
        stats::store32(t.slot(b), child);
        stats::store32(t.base, n + 1);
        return index;
    }
    const uint32_t index = tree.tables->alloc(listTableBlockUnits(n + 1));
    const ChildTable t{tree.tables->at(index)};
    unsigned char* newKeys = t.keys();
    unsigned char* newChildren = t.children(n + 1);
    copyBytes(newKeys, keys, n);
    newKeys[n] = static_cast<unsigned char>(b);
    copyBytes(newChildren, children, 4 * n);
    stats::store32(newChildren + 4 * n, child);
    return index;
}

// Gives `node` the new child `child` under byte b: a Leaf becomes a CxDet,
// a CxDet a LargeNode, a LargeNode a larger one or past kListChildren a
// DirectNode, and a DirectNode fills an empty slot.
void addChild(Tree& tree, Node& node, uint32_t b, uint32_t child) {
    if (node.kind == Leaf) {
        node.kind = CxDet;
        node.key = static_cast<uint8_t>(b);
        node.link = child;
        return;
    }
    if (node.kind == CxDet) {
        unsigned char oldChild[4];
        stats::store32(oldChild, node.link);
        node.link = newTable(tree, 1, &node.key, oldChild, b, child);
        node.kind = LargeNode;
        node.key = 2;
        return;
    }
    const ChildTable t{tree.tables->at(node.link)};
    if (node.kind == DirectNode) {
        stats::store32(t.slot(b), child);
        stats::store32(t.base, t.directCount() + 1);
        return;
    }
    const uint32_t n = node.key;
    if (n + 1 <= kListChildren && listTableBlockUnits(n + 1) == listTableBlockUnits(n)) {
        // Room in the block: the children move up a unit when the keys
        // need one more.
        if (keyUnits(n + 1) != keyUnits(n)) std::memmove(t.children(n + 1), t.children(n), 4 * n);
        t.keys()[n] = static_cast<unsigned char>(b);
        stats::store32(t.children(n + 1) + 4 * n, child);
        node.key = static_cast<uint8_t>(n + 1);
        return;
    }
    const uint32_t index = newTable(tree, n, t.keys(), t.children(n), b, child);
    tree.tables->release(node.link, listTableBlockUnits(n));
    node.link = index;
    if (n + 1 > kListChildren) {
        node.kind = DirectNode;
    } else {
        node.key = static_cast<uint8_t>(n + 1);
    }
}

}  // namespace

void initTree(Tree& tree, stats::MemoryBudget* budget, uint64_t inputBytes, bool twoStages) {
    tree.nodes.budget = budget;
    tree.statWords.budget = budget;
    tree.pool.budget = budget;
    if (twoStages) {
        tree.ownTables = std::make_unique<stats::Pool>();
        tree.ownTables->region = tree.pool.region;
        tree.ownTables->lane = stats::Lane::Children;
        tree.ownTables->budget = budget;
        tree.tables = tree.ownTables.get();
        // Two pools may leave free what one would have glued.
        tree.pool.glueFrom = tree.ownTables->glueFrom = stats::Pool::kGlueFrom / 2;
    }
    stats::charge(budget, kOrder2Bytes);
    tree.pool.region->inputTotal = inputBytes;
    if (inputBytes >= kHugePagesFrom) stats::preferHugePages(*tree.pool.region);
    // Under a tight limit the index's memory is better left to the model.
    const bool roomy = budget == nullptr || budget->limit == 0 || budget->limit / 8 >= kOrder3Bytes;
    if (inputBytes >= kOrder3From && roomy) {
        // Only a speed aid, and inputBytes may come from a damaged header:
        // when the memory is not there the walks go without it.
        try {
            tree.order3 = reinterpret_cast<uint32_t*>(stats::takeZeroedChunk(*tree.pool.region, kOrder3Bytes));
            stats::charge(budget, kOrder3Bytes);  // fits: the limit is roomy
        } catch (const std::bad_alloc&) {
        }
    }
    newNode(tree, Node{0, Leaf, 0}, stats::newRootStats(tree.pool));
}

void growTree(Tree& tree, uint32_t deepest, const uint8_t* window, int i, bool fullOrder) {
    const uint32_t branch = newBranch(tree, window, i, fullOrder);
    addChild(tree, tree.nodes[deepest], window[i], branch);
}

uint32_t unpackChild(Tree& tree, uint32_t parent, uint32_t b, uint32_t child) {
    const uint32_t made = newNode(tree, packedNode(child), packedStats(child));
    Node& node = tree.nodes[parent];
    if (node.kind == CxDet) {
        node.link = made;
        return made;
    }
    const ChildTable t{tree.tables->at(node.link)};
    if (node.kind == DirectNode) {
        stats::store32(t.slot(b), made);
        return made;
    }
    const uint32_t n = node.key;
    const int32_t k = stats::indexOfByte(t.keys(), static_cast<int32_t>(n), b);
    stats::store32(t.children(n) + 4 * k, made);
    return made;
}

void addFollower(Tree& tree, uint32_t owner, uint32_t b, uint32_t next) { addChild(tree, tree.nodes[owner], b, next); }

size_t treeBytes(const Tree& tree) {
    return tree.nodes.bytes() + tree.statWords.bytes() + tree.pool.bytes() +
           (tree.ownTables ? tree.ownTables->bytes() : 0);
}

}  // namespace quellpack::ppm
