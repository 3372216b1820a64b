// The sync glue README's typed-query example, kept compiling and running: a condition, an order
// and a page over the records of one type, in plain tables.
#include <iostream>
#include <vector>

#include "vornix/records/erp/feature_engine.h"
#include "vornix/sync/record_rows.h"
#include "vornix/sync/sync_database.h"

int main() {
  vornix::SyncDatabase db(":memory:", {});
  db.applySchema(vornix::allRecordTypes().types());
  using VornErpCore::FeatureEngine;
  vornix::writeAll(db,
                   std::vector{
                       FeatureEngine({.id = "e1", .name = "gpt-4", .price = 4.0, .isActive = true}),
                       FeatureEngine({.id = "e2", .name = "a", .price = 1.0, .isActive = true}),
                       FeatureEngine({.id = "e3", .name = "gpt-5", .price = 9.0, .isActive = true}),
                       FeatureEngine({.id = "e4", .name = "b", .price = 2.0, .isActive = false}),
                   });
  // --- README example begins
  using Keys = FeatureEngine::Keys;
  const auto cheapActive = vornix::Query<FeatureEngine>(Keys::isActive == true && Keys::price < 5.0)
                               .where(Keys::name.startsWith("gpt") || Keys::name.in({"a", "b"}))
                               .orderBy(Keys::price.descending(), Keys::name)
                               .limit(20)
                               .offset(0);
  // also vornix::findFirst and vornix::count
  std::vector<FeatureEngine> page = vornix::readAll(db, cheapActive);
  // --- README example ends
  for (const FeatureEngine& engine : page) {
    std::cout << engine.id() << " ";
  }
  std::cout << "of " << vornix::count(db, vornix::Query<FeatureEngine>()) << "\n";
  return 0;
}
