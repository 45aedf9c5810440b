/*
 * Fills every row alike: cell q gets weights q and 50 - q, each at least 1.
 */
#include "see/see.hpp"

namespace quellpack::see {

void mk_etab(Etab& etab) {
    for (int row = 0; row < kRows; ++row) {
        for (int q = 0; q < kCells; ++q) {
            etab.cells[row * kCells + q] = makeCell(q > 1 ? q : 1, 50 - q > 1 ? 50 - q : 1);
        }
    }
}

}  // namespace quellpack::see
