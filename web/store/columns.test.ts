// The record types here and the service's tables must not drift apart: this
// holds types.ts to the checked column list that the database test
// (backend/tests/sql/test_columns.sql) holds the tables to.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const root = resolve(__dirname, '../..');

const TYPE_OF_TABLE: Record<string, string> = {
  lists: 'List',
  tasks: 'Task',
  subtasks: 'Subtask',
  list_members: 'ListMember',
  profiles: 'Profile',
  organizations: 'Organization',
  org_members: 'OrgMember',
};

/** Field names of each object type alias in types.ts, in declaration order. */
function declaredFields(): Map<string, string[]> {
  const path = resolve(root, 'web/store/types.ts');
  const source = ts.createSourceFile(path, readFileSync(path, 'utf8'), ts.ScriptTarget.Latest);
  const out = new Map<string, string[]>();
  source.forEachChild((node) => {
    if (ts.isTypeAliasDeclaration(node) && ts.isTypeLiteralNode(node.type)) {
      out.set(
        node.name.text,
        node.type.members.filter(ts.isPropertySignature).map((m) => m.name.getText(source)),
      );
    }
  });
  return out;
}

/** The checked list: table → the columns the page knows, in order. */
function checkedColumns(): Map<string, string[]> {
  const sql = readFileSync(resolve(root, 'backend/tests/sql/test_columns.sql'), 'utf8');
  const block = /-- columns:begin\n([\s\S]*?)-- columns:end/.exec(sql);
  if (!block) throw new Error('test_columns.sql has no columns block');
  const out = new Map<string, string[]>();
  for (const m of block[1].matchAll(/\('(\w+)',\s*'([\w,]*)',\s*'[\w,]*'\)/g)) out.set(m[1], m[2].split(','));
  return out;
}

describe('record types and the service tables', () => {
  const declared = declaredFields();
  const checked = checkedColumns();

  it('the checked list names every table with a record type, and no other', () => {
    expect([...checked.keys()].sort()).toEqual(Object.keys(TYPE_OF_TABLE).sort());
  });

  it.each(Object.entries(TYPE_OF_TABLE))('%s has the fields of %s, in order', (table, type) => {
    expect(declared.get(type)).toEqual(checked.get(table));
  });
});
