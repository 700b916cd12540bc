// What the records page shows a signed-in employee of their admissions: the
// addresses their logins let in that are still live, each with since when
// and until when, oldest first, as a JSON text:
//
//   {"admissions":[{"address":"192.0.2.7","since":TIME,"until":TIME}, ...]}
//
// Like the record views it checks for itself what it lets through: a row of
// another employee, one ended early and one past its end are left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/vpnservice/store/store.h"

namespace vpnservice {

std::string ownAdmissionsView(std::string_view empNo, const std::vector<StoredAdmission>& rows,
                              WallTime now);

}  // namespace vpnservice
