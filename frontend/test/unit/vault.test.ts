import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { isValidId, isValidToken, vaultCode, vaultDelete, vaultGet, vaultPut, vaultStatus } from '../../packages/core/src/auth/vault';
import { FakeNative } from '../fakes/native';

let fake: FakeNative;
beforeEach(() => {
  fake = new FakeNative().install();
});
afterEach(() => fake.uninstall());

describe('argument shapes', () => {
  it('status, get and delete send {}; put sends exactly token, user_id, school_id', async () => {
    await vaultStatus();
    await vaultPut('tok.1', 'u-1', 's-1');
    await vaultGet();
    await vaultDelete();
    expect(fake.calls).toEqual([
      { name: 'plugin:vault|vault_status', args: {} },
      { name: 'plugin:vault|vault_put', args: { token: 'tok.1', user_id: 'u-1', school_id: 's-1' } },
      { name: 'plugin:vault|vault_get', args: {} },
      { name: 'plugin:vault|vault_delete', args: {} },
    ]);
  });

  it('reads the snake_case record into camelCase, and delete says whether an item existed', async () => {
    fake.vault.record = { token: 'tok.1', user_id: 'u-1', school_id: 's-1', saved_at: 1766000000 };
    await expect(vaultGet()).resolves.toEqual({ token: 'tok.1', userId: 'u-1', schoolId: 's-1', savedAt: 1766000000 });
    await expect(vaultDelete()).resolves.toEqual({ existed: true });
    await expect(vaultDelete()).resolves.toEqual({ existed: false });
  });
});

describe('the token and id rules', () => {
  it.each([
    ['A-z0-9._-', true],
    ['x'.repeat(8192), true],
    ['x'.repeat(8193), false],
    ['', false],
    ['with space', false],
    ['a/b', false],
    ['a+b=', false],
    ['é', false],
  ])('token %j valid: %s', (token, ok) => {
    expect(isValidToken(token)).toBe(ok);
  });

  it.each([
    ['u-1', true],
    ['学校甲', true],
    ['😀'.repeat(128), true],
    ['😀'.repeat(129), false],
    ['', false],
    ['a\u0000b', false],
    ['a\u001fb', false],
    ['a\u007fb', false],
    ['a\u0085b', false],
    ['a\u009fb', false],
    ['\ud800', false],
  ])('id %j valid: %s', (id, ok) => {
    expect(isValidId(id)).toBe(ok);
  });

  it('a value breaking a rule never reaches the keyring', async () => {
    for (const [token, user, school] of [
      ['bad token', 'u', 's'],
      ['tok', '', 's'],
      ['tok', 'u', 'x\u0001'],
    ]) {
      const err = await vaultPut(token, user, school).catch((e: unknown) => e);
      expect(vaultCode(err)).toBe('write_failed');
    }
    expect(fake.callsOf('plugin:vault|vault_put')).toHaveLength(0);
  });
});

describe('refusals', () => {
  it.each([
    ['locked', 'locked'],
    ['denied', 'denied'],
    ['unsupported', 'unsupported'],
  ] as const)('a %s keyring: get rejects with %s', async (mode, code) => {
    fake.vault.mode = mode;
    fake.vault.record = { token: 'tok', user_id: 'u', school_id: 's', saved_at: 0 };
    expect(vaultCode(await vaultGet().catch((e: unknown) => e))).toBe(code);
  });

  it('status answers locked and unsupported as states, not errors', async () => {
    fake.vault.mode = 'locked';
    await expect(vaultStatus()).resolves.toMatchObject({ state: 'locked' });
    fake.vault.mode = 'unsupported';
    await expect(vaultStatus()).resolves.toEqual({ state: 'unsupported', backend: 'none' });
  });

  it('a record with a broken token is treated as corrupt and removed', async () => {
    fake.vault.record = { token: 'no spaces allowed', user_id: 'u', school_id: 's', saved_at: 0 };
    expect(vaultCode(await vaultGet().catch((e: unknown) => e))).toBe('corrupt');
    // Removed like an item the vault could not read, so "damaged and removed" is true.
    expect(fake.vault.record).toBeNull();
  });

  it('only vault rejections have a vault code', () => {
    expect(vaultCode(new Error('x'))).toBeUndefined();
  });
});
