# Entry points. `make demo` runs the main job, `make test` the whole test suite; both set up
# what is missing first (Debian packages as root, otherwise the exact command to run).
JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)

.PHONY: demo test deps test-gcc test-clang test-asan test-tsan bench clean docs

deps:
	@bash scripts/deps.sh

BUILDS := build-gcc build-clang build-asan build-tsan
.PHONY: $(BUILDS)
$(BUILDS): build-%: deps engine-core
	cmake --preset $*
	cmake --build --preset $* -j $(JOBS)

# The sync engine's SQLite core (pinned, checked against scripts/engine-core.sha256), fetched with
# npm into build/engine-core/, where the builds' VORNIX_ENGINE_CORE points by default; and core
# 0.3.11, which only the tests of databases made by our earlier tool use.
.PHONY: engine-core
engine-core: deps
	@bash scripts/fetch-engine-core.sh >/dev/null
	@bash scripts/fetch-engine-core.sh --legacy >/dev/null

demo: build-gcc
	VORNIX_ENGINE_CORE="$(CURDIR)/build/engine-core/libpowersync.so" \
	  bash examples/demo.sh build/gcc/cli/vornix build/demo

test-gcc: build-gcc
	ctest --preset gcc $(CTEST_FLAGS)

test-clang: build-clang
	ctest --preset clang $(CTEST_FLAGS)

test-asan: build-asan
	ctest --preset asan $(CTEST_FLAGS)

test-tsan: build-tsan
	ctest --preset tsan $(CTEST_FLAGS)

# The whole suite: both compilers with warnings as errors, then the sanitizer runs, then each
# fuzzer for a bounded time, and the API reference, which fails on a broken comment.
test: test-gcc test-clang test-asan test-tsan test-fuzz docs

# The API reference (Doxygen, from the public headers' comments) in build/gcc/docs/html.
docs: build-gcc
	cmake --build --preset gcc --target docs

clean:
	rm -rf build

# The libFuzzer targets (preset fuzz: clang with ASan and UBSan), each run for a bounded time over
# its seed corpus; FUZZ_SECONDS sets the time per fuzzer (see fuzz/run.sh).
.PHONY: test-fuzz
test-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz --target vornix_fuzzers -j $(JOBS)
	bash fuzz/run.sh build/fuzz

# The benchmark suite (preset bench: g++, Release) against its baselines: raw results in
# build/bench/results.json, then a summary table of throughputs and ratios. The end-to-end groups
# (the tool's import and the first syncs) run in a process of their own, into
# build/bench/results_end_to_end.json: what they leave in the allocator's heap made a new string
# of tens of megabytes half again as slow to write in the groups after them (bench/README.md).
# The gcc build of `make test` compiles the suite too and runs one short pass of its parity checks.
# matplotlib draws the plot with Debian's interpreter, for which deps.sh installs it (another
# python3 may come first on PATH).
BENCH_PYTHON ?= /usr/bin/python3
BENCH_END_TO_END := ^(import|first_sync)
.PHONY: bench
bench: deps
	VORNIX_WITH_BENCH_BASELINES=1 bash scripts/deps.sh
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	./build/bench/bench/vornix_bench '--benchmark_filter=-$(BENCH_END_TO_END)' \
	  --benchmark_out=build/bench/results.json --benchmark_out_format=json
	./build/bench/bench/vornix_bench '--benchmark_filter=$(BENCH_END_TO_END)' \
	  --benchmark_out=build/bench/results_end_to_end.json --benchmark_out_format=json
	$(BENCH_PYTHON) bench/summarize.py build/bench/results.json build/bench/results_end_to_end.json \
	  --plot build/bench/records_per_second.png
