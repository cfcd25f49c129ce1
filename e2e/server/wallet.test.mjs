// Wallet sign-in against the real ruvo-backend, with signatures made by an independent
// secp256k1 and Keccak implementation (@noble), exactly as a browser wallet's personal_sign.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import * as secp from '@noble/secp256k1';
import { keccak_256 } from '@noble/hashes/sha3.js';
import { hmac } from '@noble/hashes/hmac.js';
import { sha256 } from '@noble/hashes/sha2.js';

secp.hashes.sha256 = sha256;
secp.hashes.hmacSha256 = (key, msg) => hmac(sha256, key, msg);

const build = process.env.RUVO_BUILD;
assert.ok(build, 'RUVO_BUILD must name the build folder');

let server;
let base;
let dataDir;

before(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'ruvo-wallet-'));
  server = spawn(join(build, 'bin', 'ruvo-backend'), [], {
    env: { ...process.env, RUVO_PORT: '0', RUVO_DATA_DIR: dataDir, RUVO_WEB_DIR: join(dataDir, 'none') },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  base = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('ruvo-backend did not start')), 30000);
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/localhost:(\d+)/);
      if (m) {
        clearTimeout(timer);
        resolve(`http://127.0.0.1:${m[1]}`);
      }
    });
    server.on('exit', (code) => reject(new Error(`ruvo-backend exited with ${code}`)));
  });
});

after(async () => {
  if (server && server.exitCode === null) {
    const gone = new Promise((r) => server.once('exit', r));
    server.kill('SIGTERM');
    await gone;
  }
  rmSync(dataDir, { recursive: true, force: true });
});

const hex = (bytes) => Buffer.from(bytes).toString('hex');

function wallet(seedByte) {
  const key = new Uint8Array(32).fill(seedByte);
  const pub = secp.getPublicKey(key, false); // 65 bytes, 0x04 || x || y
  const address = '0x' + hex(keccak_256(pub.slice(1)).slice(12));
  return { key, address };
}

// What MetaMask's personal_sign returns: r || s || v with v = 27 + recovery.
function personalSign(key, message) {
  const text = new TextEncoder().encode(message);
  const prefix = new TextEncoder().encode(`\x19Ethereum Signed Message:\n${text.length}`);
  const digest = keccak_256(new Uint8Array([...prefix, ...text]));
  const rec = secp.sign(digest, key, { prehash: false, format: 'recovered' });
  return '0x' + hex(rec.slice(1)) + (27 + rec[0]).toString(16);
}

async function call(path, body, token) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(base + path, {
    method: body === undefined ? 'GET' : 'POST',
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: res.status, text, json };
}

async function challenge(address) {
  const r = await call('/auth/web3/nonce', { address });
  assert.equal(r.status, 200, r.text);
  assert.equal(typeof r.json.message, 'string');
  assert.equal(typeof r.json.nonce_token, 'string');
  return r.json;
}

test('a real personal_sign signature signs in, and the account keeps the wallet', async () => {
  const w = wallet(0x46);
  assert.equal(w.address, '0x9d8a62f656a8d1615c1294fd71e9cfb3e4855a4f');
  // The page lowercases the address; the server accepts any case.
  const c = await challenge('0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F');
  // The challenge shows the checksummed (mixed-case) form of the address.
  assert.ok(c.message.toLowerCase().includes(w.address.toLowerCase()));
  const signature = personalSign(w.key, c.message);
  const login = await call('/auth/web3/login', { nonce_token: c.nonce_token, signature });
  assert.ok(login.status === 200 || login.status === 201, login.text);
  const me = await call('/auth/me', undefined, login.json.access_token);
  assert.equal(me.status, 200);
  assert.equal(me.json.wallet, w.address);

  // The same challenge and signature a second time: refused (one-time challenge).
  const replay = await call('/auth/web3/login', { nonce_token: c.nonce_token, signature });
  assert.equal(replay.status, 401);

  // A later sign-in with the same wallet reaches the same account.
  const c2 = await challenge(w.address);
  const again = await call('/auth/web3/login', {
    nonce_token: c2.nonce_token,
    signature: personalSign(w.key, c2.message),
  });
  assert.equal(again.status, 200, again.text);
  assert.equal(again.json.user.id, me.json.id);
});

test('forged, tampered and misdirected signatures are refused', async () => {
  const w = wallet(0x11);
  const thief = wallet(0x22);
  const cases = [
    ['signed by another key', (c) => personalSign(thief.key, c.message)],
    ['signed over another message', (c) => personalSign(w.key, c.message + ' ')],
    ['one bit flipped', (c) => {
      const s = personalSign(w.key, c.message);
      return s.slice(0, 10) + (s[10] === '0' ? '1' : '0') + s.slice(11);
    }],
    ['bad recovery byte', (c) => personalSign(w.key, c.message).slice(0, 130) + '1d'],
    ['not hex', () => '0x' + 'zz'.repeat(65)],
    ['empty', () => ''],
  ];
  for (const [what, make] of cases) {
    const c = await challenge(w.address);
    const r = await call('/auth/web3/login', { nonce_token: c.nonce_token, signature: make(c) });
    assert.equal(r.status, 401, `${what}: ${r.text}`);
    assert.ok(r.text.length > 0 && !r.text.startsWith('{'), what);
    // The failed attempt used the challenge up: even the right signature is refused now.
    const late = await call('/auth/web3/login', {
      nonce_token: c.nonce_token,
      signature: personalSign(w.key, c.message),
    });
    assert.equal(late.status, 401, what);
  }
  const unknown = await call('/auth/web3/login', {
    nonce_token: 'f'.repeat(64),
    signature: personalSign(w.key, 'anything'),
  });
  assert.equal(unknown.status, 401);
  const bad = await call('/auth/web3/nonce', { address: '0x1234' });
  assert.equal(bad.status, 400);
});

test('linking a wallet to an email account (vincular)', async () => {
  const reg = await call('/auth/register', { email: 'link@example.com', password: 'link password', name: '' });
  assert.equal(reg.status, 201, reg.text);
  const token = reg.json.access_token;
  const w = wallet(0x33);

  const c0 = await challenge(w.address);
  const anonymous = await call('/auth/web3/vincular', {
    nonce_token: c0.nonce_token,
    signature: personalSign(w.key, c0.message),
  });
  assert.equal(anonymous.status, 401);

  const c = await challenge(w.address);
  const link = await call(
    '/auth/web3/vincular',
    { nonce_token: c.nonce_token, signature: personalSign(w.key, c.message) },
    token,
  );
  assert.equal(link.status, 200, link.text);
  assert.equal(link.json.wallet, w.address);
  assert.equal((await call('/auth/me', undefined, token)).json.wallet, w.address);

  // The wallet now signs in to that same account.
  const c2 = await challenge(w.address);
  const login = await call('/auth/web3/login', {
    nonce_token: c2.nonce_token,
    signature: personalSign(w.key, c2.message),
  });
  assert.equal(login.status, 200, login.text);
  assert.equal(login.json.user.email, 'link@example.com');

  // Another account cannot take the same wallet.
  const other = await call('/auth/register', { email: 'other@example.com', password: 'other password', name: '' });
  const c3 = await challenge(w.address);
  const steal = await call(
    '/auth/web3/vincular',
    { nonce_token: c3.nonce_token, signature: personalSign(w.key, c3.message) },
    other.json.access_token,
  );
  assert.equal(steal.status, 409);
});
