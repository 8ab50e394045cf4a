// Test rows written straight into the database, each column named, so a
// column added to a table cannot shift the others.
export type SqlValue = string | number | boolean | null;

// A literal of `v`; strings are single-quoted with quotes doubled.
export const literal = (v: SqlValue): string =>
  v === null ? 'null' : typeof v === 'string' ? `'${v.replaceAll("'", "''")}'` : String(v);

// One insert of `rows` into `table`; every row names the same columns.
export function insertSql(table: string, rows: Record<string, SqlValue>[]): string {
  const columns = Object.keys(rows[0]);
  for (const r of rows) {
    if (Object.keys(r).join() !== columns.join()) throw new Error(`insertSql: rows of ${table} name other columns`);
  }
  const values = rows.map((r) => `(${columns.map((c) => literal(r[c])).join(', ')})`);
  return `insert into ${table} (${columns.join(', ')}) values ${values.join(', ')};`;
}
