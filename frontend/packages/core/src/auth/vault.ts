// The four vault commands with exactly the arguments the vault takes: it refuses extra members,
// so status, get and delete send {} and put sends exactly token, user_id and school_id.
import { invoke } from '../native/bridge';
import { NativeError } from './errors';
import { isValidId, isValidToken } from './identity';

export { isValidId, isValidToken };

export type VaultState = 'absent' | 'present' | 'locked' | 'unsupported';
export type VaultCode = 'absent' | 'locked' | 'denied' | 'corrupt' | 'write_failed' | 'unsupported';

export interface VaultStatus {
  state: VaultState;
  backend: string;
}

export interface VaultRecord {
  token: string;
  userId: string;
  schoolId: string;
  savedAt: number;
}

/** The vault's code of a rejection; undefined for anything else (a shell refusal, a bad answer). */
export function vaultCode(err: unknown): VaultCode | undefined {
  if (!(err instanceof NativeError) || !err.command.startsWith('plugin:vault|')) return undefined;
  switch (err.code) {
    case 'absent':
    case 'locked':
    case 'denied':
    case 'corrupt':
    case 'write_failed':
    case 'unsupported':
      return err.code;
    default:
      return undefined;
  }
}

function malformed(command: string): NativeError {
  return new NativeError(`plugin:vault|${command}`, 'malformed answer');
}

export async function vaultStatus(): Promise<VaultStatus> {
  const answer = await invoke<Partial<VaultStatus> | null>('plugin:vault|vault_status', {});
  const state = answer?.state;
  if (state !== 'absent' && state !== 'present' && state !== 'locked' && state !== 'unsupported')
    throw malformed('vault_status');
  return { state, backend: typeof answer?.backend === 'string' ? answer.backend : '' };
}

/** The saved record. A record that breaks the token or id rule is treated as corrupt. */
export async function vaultGet(): Promise<VaultRecord> {
  const answer = await invoke<Record<string, unknown> | null>('plugin:vault|vault_get', {});
  if (
    !answer ||
    !isValidToken(answer.token) ||
    !isValidId(answer.user_id) ||
    !isValidId(answer.school_id) ||
    typeof answer.saved_at !== 'number'
  ) {
    // The vault removes an item it cannot read; one that reads but breaks the rules goes the
    // same way, so the notice "damaged and removed" holds for both.
    await vaultDelete().catch(() => undefined);
    throw new NativeError('plugin:vault|vault_get', { code: 'corrupt' });
  }
  return { token: answer.token, userId: answer.user_id, schoolId: answer.school_id, savedAt: answer.saved_at };
}

/** Saves the sign-in; the rules are checked here first, so a bad value never reaches the keyring. */
export async function vaultPut(token: string, userId: string, schoolId: string): Promise<void> {
  if (!isValidToken(token) || !isValidId(userId) || !isValidId(schoolId)) {
    throw new NativeError('plugin:vault|vault_put', { code: 'write_failed' });
  }
  await invoke('plugin:vault|vault_put', { token, user_id: userId, school_id: schoolId });
}

export async function vaultDelete(): Promise<{ existed: boolean }> {
  const answer = await invoke<{ ok?: boolean; existed?: boolean } | null>('plugin:vault|vault_delete', {});
  return { existed: answer?.existed === true };
}
