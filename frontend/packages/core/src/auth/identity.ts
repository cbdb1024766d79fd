// Who is signed in, as GET /api/me and the sign-in answers describe them.
export type Role = 'school_admin' | 'staff';

export interface Identity {
  userId: string;
  schoolId: string;
  schoolName: string;
  displayName: string;
  role: Role;
  phoneMasked: string;
  permissions: string[];
}

/** The vault's id rule: 1–128 code points, no C0 or C1 control characters. */
export function isValidId(value: unknown): value is string {
  if (typeof value !== 'string' || value.length === 0) return false;
  let count = 0;
  for (const ch of value) {
    count += 1;
    const cp = ch.codePointAt(0) ?? 0;
    if (count > 128 || cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return false;
    // A lone surrogate is no UTF-8 text and the vault would refuse it.
    if (cp >= 0xd800 && cp <= 0xdfff) return false;
  }
  return true;
}

const TOKEN_RULE = /^[A-Za-z0-9._-]{1,8192}$/;

/** The token rule the vault and the service share. */
export function isValidToken(value: unknown): value is string {
  return typeof value === 'string' && TOKEN_RULE.test(value);
}

/** An Identity from an answer, or undefined when the shape is wrong. */
export function parseIdentity(json: unknown): Identity | undefined {
  if (json === null || typeof json !== 'object') return undefined;
  const o = json as Record<string, unknown>;
  if (!isValidId(o.userId) || !isValidId(o.schoolId)) return undefined;
  if (typeof o.schoolName !== 'string' || typeof o.displayName !== 'string') return undefined;
  if (o.role !== 'school_admin' && o.role !== 'staff') return undefined;
  if (typeof o.phoneMasked !== 'string') return undefined;
  if (!Array.isArray(o.permissions) || !o.permissions.every((p) => typeof p === 'string')) return undefined;
  return {
    userId: o.userId,
    schoolId: o.schoolId,
    schoolName: o.schoolName,
    displayName: o.displayName,
    role: o.role,
    phoneMasked: o.phoneMasked,
    permissions: [...(o.permissions as string[])],
  };
}

export function can(identity: Identity | undefined, permission: string): boolean {
  return identity !== undefined && identity.permissions.includes(permission);
}

/** What both sign-in ways answer. */
export interface SignInAnswer {
  token: string;
  userId: string;
  schoolId: string;
  expiresAt: string;
  identity: Identity;
}

/** The sign-in answer; a token or id that breaks the vault's rules makes the answer invalid. */
export function parseSignInAnswer(json: unknown): SignInAnswer {
  const o = json as Record<string, unknown> | null;
  const identity = o ? parseIdentity(o.identity) : undefined;
  if (!o || !identity || !isValidToken(o.token) || !isValidId(o.userId) || !isValidId(o.schoolId)) {
    throw new Error('malformed sign-in answer');
  }
  if (identity.userId !== o.userId || identity.schoolId !== o.schoolId) throw new Error('mismatched identity');
  return {
    token: o.token,
    userId: o.userId,
    schoolId: o.schoolId,
    expiresAt: typeof o.expiresAt === 'string' ? o.expiresAt : '',
    identity,
  };
}
