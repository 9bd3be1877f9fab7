'use strict';
// Runs every statement the script target built (one JSON object a line: function, statement, args)
// in a fresh script context whose only global is that function, and checks that it makes exactly
// one call with exactly the values it was built from, also when placed inside a block.
//     node fuzz/check-statement.js statements.jsonl
const fs = require('fs');
const vm = require('vm');

function callsOf(source, name) {
    const calls = [];
    const context = vm.createContext(Object.create(null));
    context[name] = (...args) => { calls.push(args); };
    vm.runInContext(source, context, { timeout: 1000 });
    return calls;
}

function sameArgs(a, b) {
    return a.length === b.length && a.every((v, i) => typeof v === 'string' && v === b[i]);
}

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length > 0);
let failed = 0;
for (const line of lines) {
    const { function: name, statement, args } = JSON.parse(line);
    for (const source of [statement, `{ ${statement} }`, `${statement}\n${statement}`]) {
        const expected = source.endsWith(`\n${statement}`) ? 2 : 1;
        let calls;
        try {
            calls = callsOf(source, name);
        } catch (e) {
            calls = [];
        }
        if (calls.length !== expected || !calls.every((c) => sameArgs(c, args))) {
            failed++;
            console.error(`statement does not run as one call with its values: ${JSON.stringify(source)}`);
            break;
        }
    }
}
console.log(`check-statement: ${lines.length} statements, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
