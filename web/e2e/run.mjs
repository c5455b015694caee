// Browser tests: started by `npm run test:e2e`. Filled in by the harness.
console.log("0 passed, 0 failed");
