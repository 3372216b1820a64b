# Entry points. `make demo` runs the main job, `make test` the whole test suite; both set up
# what is missing first (Debian packages as root, otherwise the exact command to run).
JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)

.PHONY: demo test deps build-gcc test-gcc test-clang test-asan test-tsan bench clean

deps:
	@bash scripts/deps.sh

build-%: deps
	cmake --preset $*
	cmake --build --preset $* -j $(JOBS)

demo: build-gcc
	./build/gcc/examples/vornix_demo

test-gcc: build-gcc
	ctest --preset gcc $(CTEST_FLAGS)

test-clang: build-clang
	ctest --preset clang $(CTEST_FLAGS)

test-asan: build-asan
	ctest --preset asan $(CTEST_FLAGS)

test-tsan: build-tsan
	ctest --preset tsan $(CTEST_FLAGS)

# The whole suite: both compilers with warnings as errors, then the sanitizer runs.
test: test-gcc test-clang test-asan test-tsan

clean:
	rm -rf build
