// Accounts on the local backend service for tests: signs up and, when the
// service asks for a confirmation, follows the link from its dev mailbox.

async function call(url: string, key: string, path: string, body: unknown): Promise<Record<string, unknown>> {
  const res = await fetch(url + path, {
    method: 'POST',
    headers: { apikey: key, authorization: `Bearer ${key}`, 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  const answer = (await res.json()) as Record<string, unknown>;
  if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(answer)}`);
  return answer;
}

export interface Account {
  email: string;
  password: string;
}

export async function createAccount(url: string, key: string, name: string): Promise<Account> {
  const email = `${name}-${Date.now()}-${Math.floor(Math.random() * 1e6)}@example.com`;
  const password = 'correct horse battery staple';
  const signedUp = await call(url, key, '/auth/v1/signup', { email, password });
  if (!signedUp.access_token) {
    const mails = (await (await fetch(`${url}/_dev/mailbox?to=${encodeURIComponent(email)}`)).json()) as Array<{
      link: string;
    }>;
    const link = new URL(mails.at(-1)!.link);
    await call(url, key, '/auth/v1/verify', {
      token_hash: link.searchParams.get('token_hash'),
      type: link.searchParams.get('type'),
    });
  }
  return { email, password };
}
