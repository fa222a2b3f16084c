# The two set-up commands of the README. Both install what they need first.
.PHONY: deps deps-test configure build build-asan run gui test test-default test-asan test-fuzz clean

JOBS ?= $(shell nproc)

deps:
	bash scripts/install-deps.sh build

# The peers the tests compare against come only with the tests.
deps-test:
	bash scripts/install-deps.sh test

configure: deps
	cmake --preset default

build: configure
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

# Keldor's main job on a bundled damaged sample archive.
run: configure
	cmake --build --preset default -j $(JOBS) --target keldor-cli
	bash scripts/run-sample.sh build/default

# The desktop program on the same sample (needs a display, or Xvfb and DISPLAY set).
gui: configure
	cmake --build --preset default -j $(JOBS) --target keldor
	./build/default/ui/keldor res/samples/damaged-sample.zip

# Every core works on the tests; the presets' own count is for a plain ctest run.
test-default: deps-test build
	ctest --preset default -j $(JOBS)

test-asan: deps-test build-asan
	ctest --preset asan -j $(JOBS)

# The archive reader, the tolerant inflater and deep recovery over arbitrary bytes, for about
# a minute in all, seeded with their corpora and the fixtures.
test-fuzz: deps-test
	@mkdir -p build
	@echo "fuzzing the archive reader, the tolerant inflater and deep recovery for 60 s in all (log: build/fuzz.log)"
	@bash fuzz/run.sh 60 > build/fuzz.log 2>&1 || { tail -n 60 build/fuzz.log; exit 1; }
	@grep -E '^(Done|stat::number_of_executed_units)' build/fuzz.log || tail -n 3 build/fuzz.log

test: test-fuzz test-default test-asan

clean:
	rm -rf build
