import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setAuthToken } from '../../packages/core/src/http/client';
import {
  actionAvailability,
  limitationsOf,
  loadCapabilities,
  resetCapabilitiesForTests,
} from '../../packages/core/src/native/capabilities';
import { POLL_MS, refreshInbox, resetInbox, useInbox } from '../../packages/core/src/stores/inboxStore';
import { FIXTURE, FakeNative } from '../fakes/native';

let fake: FakeNative;
beforeEach(() => {
  fake = new FakeNative().install();
  resetCapabilitiesForTests();
});
afterEach(() => {
  cleanup();
  fake.uninstall();
  setAuthToken(null);
  resetInbox();
  vi.useRealTimers();
});

describe('capabilities', () => {
  it('asks each command once with {} and keeps every record', async () => {
    const caps = await loadCapabilities();
    await loadCapabilities();
    const names = fake.calls.map((c) => c.name).sort();
    expect(names).toEqual([
      'native_export_capabilities',
      'native_file_capabilities',
      'native_lan_capabilities',
      'native_print_capabilities',
      'native_share_capabilities',
      'plugin:quillora-push|status',
    ]);
    expect(fake.calls.every((c) => Object.keys(c.args).length === 0)).toBe(true);
    expect(caps.push).toEqual({ status: 'unsupported' });
    expect(limitationsOf(caps.print)).toHaveLength(2);
    expect(actionAvailability(caps)).toEqual({ print: false, export: false, share: false });
  });

  it('a failed call leaves that record null and its action disabled', async () => {
    fake.failNext.set('native_print_capabilities', '仅 Quillora 主窗口可执行打印操作');
    const caps = await loadCapabilities();
    expect(caps.print).toBeNull();
    expect(caps.file).not.toBeNull();
    expect(actionAvailability(caps).print).toBe(false);
    expect(actionAvailability({ ...caps, share: { supported: true } }).share).toBe(true);
    expect(actionAvailability(undefined)).toEqual({ print: false, export: false, share: false });
  });
});

function Badge() {
  const inbox = useInbox();
  return <p data-testid="inbox">{`${inbox.status}:${inbox.unreadCount}:${inbox.items.length}`}</p>;
}

describe('inbox polling', () => {
  it('loads at once, then asks again every 60 s with since, and on focus', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    setAuthToken(FIXTURE.accounts.admin.token);
    render(<Badge />);
    await waitFor(() => expect(screen.getByTestId('inbox').textContent).toBe('ready:3:6'));
    const inboxCalls = () => fake.service.requests.filter((r) => r.path === '/api/messages');
    expect(inboxCalls()[0].query.get('folder')).toBe('inbox');
    expect(inboxCalls()[0].query.has('since')).toBe(false);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(POLL_MS);
    });
    await waitFor(() => expect(inboxCalls()).toHaveLength(2));
    expect(inboxCalls()[1].query.get('since')).toBe('2026-12-18T07:12:00Z');
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await waitFor(() => expect(inboxCalls()).toHaveLength(3));
    expect(screen.getByTestId('inbox').textContent).toBe('ready:3:6');
  });

  it('a first load that fails shows the error state; a later failure keeps the list', async () => {
    setAuthToken(FIXTURE.accounts.admin.token);
    fake.transportFailure = 'SYSTEM_HTTP_NETWORK';
    render(<Badge />);
    await waitFor(() => expect(screen.getByTestId('inbox').textContent).toBe('error:0:0'));
    fake.transportFailure = null;
    await act(() => refreshInbox());
    expect(screen.getByTestId('inbox').textContent).toBe('ready:3:6');
    fake.transportFailure = 'SYSTEM_HTTP_TIMEOUT';
    await act(() => refreshInbox());
    expect(screen.getByTestId('inbox').textContent).toBe('ready:3:6');
  });
});
