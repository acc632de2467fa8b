// Test-only helpers and test-only registered algorithms live in this folder; they are
// linked into the test binaries and never into `driver`.
