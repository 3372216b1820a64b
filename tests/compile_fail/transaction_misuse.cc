// Uses of the typed transactions that must not compile, built and tried as record_misuse.cc is
// (compile_fail/CMakeLists.txt).
#include <string>
#include <vector>

#include "vornix/host/local_database.h"
#include "vornix/records/user/faq.h"

namespace {

// An empty type of this file's own, so that no binding for it can exist by accident.
struct NotAValue {};

// Nothing calls this function; compiling it is the test. The uses outside the #if blocks have to
// stay valid, or a case would be refused for a reason other than its own.
[[maybe_unused]] void useTransactions(vornix::LocalDatabase& db) {
  using VornUserCore::Faq;
  const Faq faq({.id = "q1", .question = "Why?"});
  db.write([&](vornix::Transaction& tx) {
    tx.write(faq);
    tx.execute("DELETE FROM \"faq\" WHERE \"id\" = ?1", std::string("q0"));
  });
  const std::vector<Faq> all =
      db.read([](vornix::ReadTransaction& tx) { return tx.readAll<Faq>(); });
  // The parameter type makes the cases below wrong: the same write and execute calls compile on
  // the Transaction above.
  db.read([&](vornix::ReadTransaction& tx) {
#if defined(VORNIX_COMPILE_FAIL_write_in_a_read)
    tx.write(faq);
#endif
#if defined(VORNIX_COMPILE_FAIL_remove_in_a_read)
    tx.remove<Faq>("q1");
#endif
#if defined(VORNIX_COMPILE_FAIL_execute_in_a_read)
    tx.execute("DELETE FROM \"faq\"");
#endif
#if defined(VORNIX_COMPILE_FAIL_unbindable_value)
    (void)tx.rows("SELECT ?1", NotAValue{});
#endif
    (void)tx;
  });
#if defined(VORNIX_COMPILE_FAIL_body_gives_a_reference)
  (void)db.read([&](vornix::ReadTransaction&) -> const Faq& { return faq; });
#endif
}

}  // namespace
