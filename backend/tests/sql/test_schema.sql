-- Properties of the whole schema, so that later additions keep them: every
-- table has row-level security, no procedure is callable by everyone, and
-- procedures that run as their owner pin their search path.
set client_min_messages = warning;
begin;
select plan(8);

select is_empty($$select n.nspname || '.' || c.relname from pg_class c join pg_namespace n on n.oid = c.relnamespace
                   where n.nspname in ('public', 'private') and c.relkind in ('r', 'p') and not c.relrowsecurity$$,
                'every table in public and private has row-level security');

select is_empty($$select p.oid::regprocedure::text from pg_proc p join pg_namespace n on n.oid = p.pronamespace
                   where n.nspname in ('public', 'private', 'auth')
                     and has_function_privilege('public', p.oid, 'execute')
                     and p.prorettype <> 'trigger'::regtype$$,
                'no procedure is executable by everyone');

select is_empty($$select p.oid::regprocedure::text from pg_proc p join pg_namespace n on n.oid = p.pronamespace
                   where n.nspname = 'public' and p.prosecdef
                     and not exists (select 1 from unnest(p.proconfig) c where c like 'search_path=%')$$,
                'every procedure of the API that runs as its owner pins its search path');

select is((select string_agg(p.proname::text, ',' order by p.proname) from pg_proc p
              join pg_namespace n on n.oid = p.pronamespace
             where n.nspname = 'public' and has_function_privilege('anon', p.oid, 'execute')
               and p.prorettype <> 'trigger'::regtype),
          'is_platform_admin,report_error',
          'signed out, only the error report and the admin check are callable');

select is_empty($$select c.relname from pg_class c join pg_namespace n on n.oid = c.relnamespace
                   where n.nspname in ('public', 'private') and c.relkind = 'r'
                     and (has_table_privilege('anon', c.oid, 'select') or has_table_privilege('anon', c.oid, 'insert')
                          or has_table_privilege('anon', c.oid, 'update') or has_table_privilege('anon', c.oid, 'delete'))$$,
                'signed out, no table can be read or written');

select is_empty($$select c.relname from pg_class c join pg_namespace n on n.oid = c.relnamespace
                   where n.nspname = 'private' and c.relkind = 'r'
                     and has_table_privilege('authenticated', c.oid, 'select')$$,
                'signed in, the internal tables stay out of reach');

select is_empty($$select p.oid::regprocedure::text || ' owned by ' || r.rolname from pg_proc p
                   join pg_namespace n on n.oid = p.pronamespace join pg_roles r on r.oid = p.proowner
                   where n.nspname in ('public', 'private', 'realtime', 'auth') and p.prosecdef
                     and r.rolname <> 'quillet_definer'$$,
                'every procedure that runs as its owner runs as quillet_definer');

select is((select (rolsuper, rolcanlogin, rolcreaterole, rolcreatedb) from pg_roles where rolname = 'quillet_definer'),
          (false, false, false, false), 'quillet_definer is no superuser and cannot log in');

select * from finish();
rollback;
