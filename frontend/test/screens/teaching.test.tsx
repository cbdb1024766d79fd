import { fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { TeachingScreen } from '../../apps/school/src/TeachingScreen';
import { useSession } from '../../packages/core/src/auth/session';
import { enablePseudoLocale, hardCodedTexts } from '../../packages/core/src/i18n/pseudo';
import { loadCapabilities } from '../../packages/core/src/native/capabilities';
import { FakeDevices } from '../fakes/deviceCommands';
import type { FakeNative } from '../fakes/native';
import { renderInSession, setUp, tearDown, until } from './harness';

let fake: FakeNative;
afterEach(() => tearDown(fake));

const HOMEWORK = {
  id: 'hw1',
  classId: 'c32',
  title: '口算练习',
  subject: '数学',
  dueAt: '2026-12-18T09:00:00Z',
  assignedCount: 2,
  submittedCount: 1,
  reviewedCount: 1,
};
const DETAIL = {
  ...HOMEWORK,
  rubric: [{ id: 'r1', label: '计算正确', points: 60 }],
  submissions: [
    { studentId: 's1', status: 'missing', pageIds: [] },
    { studentId: 's2', status: 'reviewed', pageIds: ['p1'], score: 92, feedback: { text: '很好', aiGenerated: true } },
  ],
};
const STUDENTS = [
  { id: 's1', name: '王小明', studentNo: '1001', classId: 'c32' },
  { id: 's2', name: '李小红', studentNo: '1002', classId: 'c32' },
];
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 7, 7, 7]);

function Gate({ children }: { children: React.ReactNode }) {
  const { view } = useSession();
  return view.phase === 'signedIn' ? <div data-testid="ready">{children}</div> : null;
}

async function teaching(devices = new FakeDevices()) {
  fake = setUp({ signedIn: true, devices });
  fake.service.on('GET', '/api/homework', () => ({ status: 200, json: { items: [HOMEWORK] } }));
  fake.service.on('GET', '/api/homework/hw1', () => ({ status: 200, json: DETAIL }));
  fake.service.on('GET', '/api/classes/c32/students', () => ({ status: 200, json: { items: STUDENTS } }));
  await loadCapabilities();
  renderInSession(
    <Gate>
      <TeachingScreen />
    </Gate>,
  );
  await until(() => screen.queryByText('李小红 · 已批') !== null, 'homework detail');
  return devices;
}

describe('Teaching', () => {
  it('shows submissions, the rubric, scores and AI feedback marked as such', async () => {
    await teaching();
    expect(screen.getByText('王小明 · 未交')).toBeTruthy();
    fireEvent.click(screen.getByText('李小红 · 已批'));
    expect(screen.getByText('很好')).toBeTruthy();
    expect(screen.getByText('AI 生成')).toBeTruthy();
    expect(screen.getByText('计算正确')).toBeTruthy();
  });

  it('picks a page into the organiser by its blob: thumbnail and totals', async () => {
    const devices = await teaching();
    devices.disk.set('/p/1.png', PNG);
    fireEvent.click(screen.getByRole('button', { name: '上传纸质作业' }));
    await until(() => screen.queryByRole('button', { name: '选择图片' }) !== null, 'organiser');
    devices.queuePanel(['/p/1.png']);
    fireEvent.click(screen.getByRole('button', { name: '选择图片' }));
    await until(() => document.querySelectorAll('[data-page] img').length === 1, 'thumbnail');
    expect((document.querySelector('[data-page] img') as HTMLImageElement).src).toMatch(/^blob:/);
    expect(screen.getByText(/共 1 页/)).toBeTruthy();
    expect(devices.currentFileOperation).toBeNull();
  });

  it('shows only catalog texts in the pseudo-locale', async () => {
    await teaching();
    enablePseudoLocale();
    await until(() => document.querySelector('.rp-skeleton') === null, 'loaded');
    const copy = document.body.cloneNode(true) as Element;
    copy.querySelectorAll('.rp-bidi, td, [aria-hidden="true"]').forEach((n) => n.remove());
    const own = hardCodedTexts(copy)
      .map((s) => s.replace(/三年级2班|数学|计算正确|王小明|李小红|\d{4}\/\d{1,2}\/\d{1,2}|\d{1,2}:\d{2}/g, ' '))
      .filter((s) => /\p{L}/u.test(s));
    expect(own).toEqual([]);
  });
});
