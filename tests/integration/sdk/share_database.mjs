// One database file used by the engine's Node SDK and by the vornix tool, both ways: the SDK
// writes records that the tool exports; the tool imports records that the SDK reads with their
// upload-queue entries; after the SDK has opened the tool's database, the tool still reads and
// writes it.
//
//   node share_database.mjs VORNIX ENGINE_CORE FOLDER
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { PowerSyncDatabase, Schema, Table, column } from '@powersync/node';

const [tool, core, folder] = process.argv.slice(2);

function vornix(args, input = '') {
  return execFileSync(tool, args, { encoding: 'utf8', input });
}
const onDatabase = (command, db, ...rest) => vornix([command, `${folder}/${db}`, ...rest, '--engine-core', core]);

// The SDK's schema made from the tool's, so that both keep the same views.
const columnTypes = { TEXT: column.text, INTEGER: column.integer, REAL: column.real };
const tables = {};
for (const table of JSON.parse(vornix(['schema'])).tables) {
  const columns = {};
  for (const c of table.columns) {
    columns[c.name] = columnTypes[c.type];
  }
  tables[table.name] = new Table(columns, { localOnly: table.local_only });
}
const schema = new Schema(tables);

async function withSdk(dbFilename, body) {
  const db = new PowerSyncDatabase({ schema, database: { dbFilename, dbLocation: folder } });
  await db.init();
  try {
    await body(db);
  } finally {
    await db.close();
  }
}

// The SDK makes a database and writes; the tool exports what it wrote.
await withSdk('sdk.db', async (db) => {
  await db.execute(
    'INSERT INTO files (id, original_filename, file_size, created_at) VALUES (?, ?, ?, ?)',
    ['f1', 'café ☕.png', 123456789, '2024-05-01T12:34:56.789Z']);
  await db.execute('INSERT INTO vorn_erp_core_feature_engine (id, price, "isAI") VALUES (?, ?, ?)',
    ['e1', 0.30000000000000004, 1]);
});
assert.equal(onDatabase('export', 'sdk.db', 'files'),
  '{"id":"f1","original_filename":"café ☕.png","file_size":123456789,' +
  '"created_at":"2024-05-01T12:34:56.789000Z"}\n');
assert.equal(onDatabase('export', 'sdk.db', 'vorn_erp_core_feature_engine'),
  '{"id":"e1","isAI":true,"price":0.30000000000000004}\n');
assert.match(onDatabase('pending', 'sdk.db'), /"op":"PUT","type":"VornUserCore.File","id":"f1"/);

// The tool makes a database and imports; the SDK reads the rows and their queue entries.
onDatabase('init', 'ours.db');
onDatabase('import', 'ours.db', 'faq', '-');  // nothing: an empty input
vornix(['import', `${folder}/ours.db`, 'faq', '-', '--engine-core', core],
  '{"id":"q1","question":"why?","created_at":"2024-05-01 12:00:00"}\n');
await withSdk('ours.db', async (db) => {
  assert.deepEqual(await db.getAll('SELECT id, question, created_at FROM faq'),
    [{ id: 'q1', question: 'why?', created_at: '2024-05-01T12:00:00.000000Z' }]);
  const batch = await db.getCrudBatch(10);
  assert.equal(batch.crud.length, 1);
  assert.equal(batch.crud[0].op, 'PUT');
  assert.equal(batch.crud[0].table, 'faq');
  assert.equal(batch.crud[0].id, 'q1');
  assert.deepEqual(batch.crud[0].opData,
    { question: 'why?', created_at: '2024-05-01T12:00:00.000000Z' });
  await db.execute('INSERT INTO faq (id, question) VALUES (?, ?)', ['q2', 'from the SDK']);
});

// After the SDK has opened it, the tool still reads and writes its database.
vornix(['import', `${folder}/ours.db`, 'faq', '-', '--engine-core', core], '{"id":"q3"}\n');
assert.equal(onDatabase('export', 'ours.db', 'faq'),
  '{"id":"q1","question":"why?","created_at":"2024-05-01T12:00:00.000000Z"}\n' +
  '{"id":"q2","question":"from the SDK"}\n' +
  '{"id":"q3"}\n');
assert.equal(onDatabase('pending', 'ours.db').split('\n').filter((line) => line).length, 3);
console.log('the SDK and the tool share both databases');
