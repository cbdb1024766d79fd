import { fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { OperationsScreen } from '../../apps/school/src/OperationsScreen';
import { useSession } from '../../packages/core/src/auth/session';
import { loadCapabilities } from '../../packages/core/src/native/capabilities';
import { enablePseudoLocale, hardCodedTexts } from '../../packages/core/src/i18n/pseudo';
import { FakeDevices } from '../fakes/deviceCommands';
import type { FakeNative } from '../fakes/native';
import { renderInSession, setUp, tearDown, until } from './harness';

let fake: FakeNative;
afterEach(() => tearDown(fake));

const STUDENTS = [
  { id: 's1', name: '王小明', studentNo: '1001', classId: 'c32', gender: 'male' },
  { id: 's2', name: '=HYPERLINK("x")', studentNo: '1002', classId: 'c32', gender: 'female' },
];

function Gate({ children }: { children: React.ReactNode }) {
  const { view } = useSession();
  return view.phase === 'signedIn' ? <div data-testid="ready">{children}</div> : null;
}

async function operations(devices = new FakeDevices()) {
  fake = setUp({ signedIn: true, devices });
  fake.service.on('GET', '/api/classes/c32/students', () => ({ status: 200, json: { items: STUDENTS } }));
  await loadCapabilities();
  const view = renderInSession(
    <Gate>
      <OperationsScreen />
    </Gate>,
  );
  await until(() => document.querySelector('[data-testid="ready"]') !== null, 'signed in');
  return { devices, view };
}

const tab = (name: string) => screen.getByRole('tab', { name });

describe('Operations', () => {
  it('opens the last panel again', async () => {
    const { view } = await operations();
    expect(document.querySelector('[data-panel="org"]')).not.toBeNull();
    fireEvent.click(tab('学生'));
    expect(document.querySelector('[data-panel="students"]')).not.toBeNull();
    view.unmount();
    renderInSession(
      <Gate>
        <OperationsScreen />
      </Gate>,
    );
    await until(() => document.querySelector('[data-panel="students"]') !== null, 'students again');
    expect(tab('学生').getAttribute('aria-selected')).toBe('true');
  });

  it('saves the roster through the save panel, never over a file, and offers a new location', async () => {
    const { devices } = await operations();
    fireEvent.click(tab('学生'));
    await until(() => screen.queryByText('王小明') !== null, 'roster');
    for (const action of ['print', 'export', 'share']) {
      expect((document.querySelector(`[data-panel="students"] [data-action="${action}"]`) as HTMLButtonElement).disabled).toBe(true);
    }

    devices.queuePanel('/out/roster.csv');
    fireEvent.click(screen.getByRole('button', { name: '保存名单 CSV' }));
    await until(() => devices.disk.has('/out/roster.csv'), 'saved');
    const text = new TextDecoder('utf-8', { ignoreBOM: true }).decode(devices.disk.get('/out/roster.csv')!);
    expect(text).toBe('\ufeff学号,姓名,性别\r\n1001,王小明,男\r\n1002,"\'=HYPERLINK(""x"")",女\r\n');
    const select = devices.calls.find((c) => c.name === 'native_select_save_target')!;
    expect(select.args.filename).toMatch(/^学生名单-三年级2班-\d{4}-\d{2}-\d{2}\.csv$/);

    devices.queuePanel('/out/roster.csv');
    await until(() => !(screen.getByRole('button', { name: '保存名单 CSV' }) as HTMLButtonElement).disabled, 'idle');
    fireEvent.click(screen.getByRole('button', { name: '保存名单 CSV' }));
    await until(() => screen.queryByText('目标已存在；请选择新文件名，应用不会覆盖已有文件') !== null, 'refusal');
    devices.queuePanel('/out/roster-2.csv');
    fireEvent.click(screen.getByRole('button', { name: '重新选择位置' }));
    await until(() => devices.disk.has('/out/roster-2.csv'), 'saved again');
    expect(fake.calls.some((c) => /print_settings|commit_print|export_begin|share_begin/.test(c.name))).toBe(false);
  });
});

describe('Operations in the pseudo-locale', () => {
  // Service data (names, numbers, table cells, choices) is not the app's own text.
  function ownTexts(root: Element): string[] {
    const copy = root.cloneNode(true) as Element;
    copy.querySelectorAll('.rp-bidi, td, option, [aria-hidden="true"], [data-scanners] li').forEach((n) => n.remove());
    return hardCodedTexts(copy)
      .map((s) => s.replace(/三年级2班|三年级|139\*{4}0002|语文/g, ' '))
      .filter((s) => /\p{L}/u.test(s));
  }

  it.each(['组织与班级', '学生', '教师', '智能体与设备', '治理'])('%s shows only catalog texts', async (name) => {
    await operations();
    fake.service.on('GET', '/api/agents', () => ({ status: 200, json: { items: [{ id: 'a1', name: '批改助手', description: '评语建议', enabled: true }] } }));
    fake.service.on('GET', '/api/devices', () => ({ status: 200, json: { items: [] } }));
    fake.service.on('GET', '/api/governance/admins', () => ({ status: 200, json: { items: [{ teacherId: 't1' }] } }));
    fake.service.on('GET', '/api/governance/audit', () => ({ status: 200, json: { items: [], nextCursor: null } }));
    fireEvent.click(tab(name));
    enablePseudoLocale();
    await until(() => document.querySelector('.rp-skeleton') === null, 'panel data');
    expect(ownTexts(document.body)).toEqual([]);
  });
});
