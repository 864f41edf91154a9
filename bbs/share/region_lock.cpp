// Region locking of shared files between nodes.
#include "bbs/share/region_lock.h"

namespace bbs::share {

DosVersionNumber DosVersion;
bool MultinodeActive;

}  // namespace bbs::share
