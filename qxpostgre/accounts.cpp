// Role administration.
#include "pending.hpp"

namespace qxpg {

QXPG_PENDING(getEncryAccountPassword, "getEncryAccountPassword")
QXPG_PENDING(resetPassword, "resetPassword")
QXPG_PENDING(createAdminAccount, "createAdminAccount")
QXPG_PENDING(createOnlyReadAccount, "createOnlyReadAccount")
QXPG_PENDING(createDefaultAccount, "createDefaultAccount")
QXPG_PENDING(deleteAccountAnyWay, "deleteAccountAnyWay")
QXPG_PENDING(showAllAccountWithPermission, "showAllAccountWithPermission")

}  // namespace qxpg
