// Direct SQL execution and quick selection.
#include "pending.hpp"

namespace qxpg {

QXPG_PENDING(exec_language, "exec_language")
QXPG_PENDING(quick_select, "quick_select")

}  // namespace qxpg
