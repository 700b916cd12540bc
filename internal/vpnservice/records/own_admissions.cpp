#include "internal/vpnservice/records/own_admissions.h"

#include "internal/vpnproto/json_writer.h"
#include "internal/vpnservice/records/record_views.h"

namespace vpnservice {

std::string ownAdmissionsView(std::string_view empNo, const std::vector<StoredAdmission>& rows,
                              WallTime now) {
  std::vector<vpnproto::JsonWriter> items;
  for (const StoredAdmission& row : rows) {
    if (row.admission.empNo != empNo || row.ended || row.admission.end <= now) continue;
    vpnproto::JsonWriter item;
    item.text("address", row.admission.address.text());
    item.text("since", utcText(row.since));
    item.text("until", utcText(row.admission.end));
    items.push_back(std::move(item));
  }
  vpnproto::JsonWriter json;
  json.objects("admissions", std::move(items));
  return std::move(json).finish();
}

}  // namespace vpnservice
