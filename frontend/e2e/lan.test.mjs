// Scanner discovery and probe in the LAN test environment: run as
//   tests/lan/netns_env.sh lan_escl_server sh tests/vault/with_keyring.sh unlocked node --test frontend/e2e/lan.test.mjs
// The peer namespace publishes "Quillora Test Scanner" over DNS-SD and serves the scripted eSCL
// device; the registered device must carry the sha256 of the device's capability document.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { describe, test } from 'node:test';
import { KEYRING_MODE, missingDependency, signedInSuite } from './harness.mjs';

const skip = !process.env.QUILLORA_LAN_WORK
    ? 'needs the LAN test environment (tests/lan/netns_env.sh, root only)'
    : KEYRING_MODE !== 'unlocked'
      ? 'needs an unlocked private keyring (with_keyring.sh unlocked)'
      : (missingDependency() ?? false);
const TIMEOUT = { timeout: 180_000 };

// The scripted device's capability document (tests/lan/escl_server.cpp), byte for byte.
const DOCUMENT =
    '<?xml version="1.0" encoding="UTF-8"?>\n' +
    '<scan:ScannerCapabilities xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03">' +
    '<pwg:Version xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm">2.63</pwg:Version>' +
    '<pwg:MakeAndModel xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm">Quillora Test Scanner</pwg:MakeAndModel>' +
    '</scan:ScannerCapabilities>\n';

// Presses an enabled button from the page, scrolled into view: a toast at the window's foot may
// cover a button a real pointer would scroll to first.
async function press(app, text) {
    await app.waitUntil(
        `const b = [...document.querySelectorAll('[data-scanners] button')].find((e) => e.getClientRects().length > 0 && !e.disabled && e.textContent.trim() === arguments[0]);
         if (!b) return false;
         b.scrollIntoView({ block: 'center' });
         b.click();
         return true;`,
        { args: [text], what: `an enabled "${text}" button` },
    );
}

describe('scanners on the local network', { skip }, () => {
    const suite = signedInSuite(async (app) => {
        // The LAN steps refuse a window that is not in front.
        await app.waitUntil('return document.hasFocus()', { what: 'the window has focus' });
        await app.nav('operations');
        await app.clickText('智能体与设备', { selector: '[role="tab"]' });
        await app.waitFor('[data-scanners]');
    });

    test('discovery lists the scanner; its capabilities are read and it is registered with their digest', TIMEOUT, async () => {
        // The button stays disabled until the scanner capabilities are read; a click before that
        // is lost, as it would be for a user.
        await press(suite.app, '查找扫描仪');
        await suite.app.waitFor('[data-scanners] .rp-hairline-item', { timeout: 20_000 });
        await suite.app.waitForText('自动发现');
        await suite.app.waitForText('10.77.0.2:8080');
        await suite.app.execute('document.querySelector("[data-scanners] .rp-hairline-list").scrollIntoView({ block: "center" }); return true;');
        await suite.app.screenshot('lan-list');

        await suite.env.mock.clearRequests();
        await suite.app.clickText('读取能力');
        await suite.app.waitFor('[data-escl-summary]', { timeout: 15_000 });
        await suite.app.waitForText('已读取');
        await suite.app.clickText('登记到本校设备');
        await suite.app.waitForText('已登记');
        const post = (await suite.env.mock.requests()).find((r) => r.method === 'POST' && r.path === '/api/devices');
        assert.ok(post, 'the device was registered');
        assert.equal(post.body.capabilitySha256, createHash('sha256').update(DOCUMENT, 'utf8').digest('hex'));
        assert.equal(post.body.makeAndModel, 'Quillora Test Scanner');
        assert.equal(post.body.source, 'discovered');
        await suite.app.assertClean('after registering');
    });

    test('a typed address after a discovery gives one typed device; a redirecting port is refused', TIMEOUT, async () => {
        await suite.app.type('input[name="address"]', '10.77.0.2:8080');
        await press(suite.app, '添加');
        const typed = await suite.app.waitUntil(
            'const rows = [...document.querySelectorAll("[data-scanners] .rp-hairline-item")]; return rows.length && !rows[0].innerText.includes("自动发现") ? rows.map((r) => r.innerText) : null;',
            { what: 'the typed device' },
        );
        assert.equal(typed.length, 1);
        assert.match(typed[0], /手动输入/);
        assert.match(typed[0], /10\.77\.0\.2:8080/);

        await suite.app.type('input[name="address"]', '10.77.0.2:8085');
        await press(suite.app, '添加');
        await suite.app.waitUntil('return document.querySelector("[data-scanners]").innerText.includes("10.77.0.2:8085")', {
            what: 'the typed device on port 8085',
        });
        await press(suite.app, '读取能力');
        await suite.app.waitForText('能力读取失败；重定向与非成功响应已拒绝', { timeout: 15_000 });
        await suite.app.byText('重新查找');
        await suite.app.assertClean('after the refused probe');
    });
});
