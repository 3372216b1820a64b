// Uses of the records and the sync glue that must not compile. Built as it stands (every case
// off) with the test suite, so the code around the cases is known to be fine; the test
// compile_fail_<case> compiles it again with VORNIX_COMPILE_FAIL_<case> defined and expects the
// compiler to refuse it with the message of that case (compile_fail/CMakeLists.txt).
#if defined(VORNIX_COMPILE_FAIL_another_sqlite_first)
#include <sqlite3.h>  // the system's, which ours must not silently take the place of
#endif
#include "vornix/sqlite.h"

#include "vornix/files/file.h"
#include "vornix/records/erp/project.h"
#include "vornix/records/erp/feature_engine.h"
#include "vornix/sync/record_rows.h"

namespace {

[[maybe_unused]] void useRecords(sqlite3* db) {
  using VornErpCore::Project;
  using VornUserCore::File;
  const Project project({.id = "p1", .name = "Garden"});
  vornix::TypedRecordWriter<File> files(db);
  files.write(File({.id = "f1", .originalFilename = "a.pdf"}));
  (void)vornix::readWhere<Project>(db, Project::CodingKeys::name, "Garden");
  using VornErpCore::FeatureEngine;
  (void)vornix::readAll(db, vornix::Query<FeatureEngine>(FeatureEngine::Keys::price > 2 &&
                                                           FeatureEngine::Keys::name.in({"a"})));

#if defined(VORNIX_COMPILE_FAIL_misspelt_field)
  (void)Project({.id = "p2", .nmae = "Shed"});
#endif
#if defined(VORNIX_COMPILE_FAIL_fields_out_of_order)
  (void)Project({.id = "p2", .userId = "u1", .name = "Shed"});
#endif
#if defined(VORNIX_COMPILE_FAIL_missing_id)
  (void)Project({.name = "Shed"});
#endif
#if defined(VORNIX_COMPILE_FAIL_positional_arguments)
  (void)Project("p2", "Shed");
#endif
#if defined(VORNIX_COMPILE_FAIL_write_into_another_table)
  files.write(project);
#endif
#if defined(VORNIX_COMPILE_FAIL_key_of_another_record)
  (void)vornix::readWhere<File>(db, Project::CodingKeys::name, "Garden");
#endif
#if defined(VORNIX_COMPILE_FAIL_query_integer_for_text)
  (void)vornix::Query<Project>(Project::Keys::name == 3);
#endif
#if defined(VORNIX_COMPILE_FAIL_query_text_for_real)
  (void)vornix::Query<FeatureEngine>(FeatureEngine::Keys::price < "cheap");
#endif
#if defined(VORNIX_COMPILE_FAIL_query_integer_for_boolean)
  (void)vornix::Query<FeatureEngine>(FeatureEngine::Keys::isActive == 1);
#endif
#if defined(VORNIX_COMPILE_FAIL_query_text_for_date)
  (void)vornix::Query<Project>(Project::Keys::createdAt > "2024-01-01");
#endif
#if defined(VORNIX_COMPILE_FAIL_query_list_of_another_type)
  (void)vornix::Query<Project>(Project::Keys::name.in({1, 2}));
#endif
#if defined(VORNIX_COMPILE_FAIL_query_prefix_of_a_number)
  (void)vornix::Query<FeatureEngine>(FeatureEngine::Keys::price.startsWith("1"));
#endif
#if defined(VORNIX_COMPILE_FAIL_query_key_of_another_record)
  (void)vornix::Query<File>(Project::Keys::name == "Garden");
#endif
#if defined(VORNIX_COMPILE_FAIL_query_conditions_of_two_records)
  (void)(Project::Keys::name == "Garden" && File::Keys::extension == "pdf");
#endif
}

}  // namespace
