// The AI assistant in the real window, against the loopback stand-in provider: Settings › AI assistant (LM Studio
// at the stand-in's address, a connection test, save, allow sending), an explanation asked from the Explorer's
// menu (the preview, the send, the opinion, the saved explanation on return), and a sentence search that fills the
// filters and lists local results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { makeHome, startApp, connect, stopApp, top, artifacts } from './harness.mjs';

let app;
let page;
let home;
let provider;
let base;

/** The stand-in provider: plain HTTP on 127.0.0.1, scripted answers, every request recorded. */
async function startProvider() {
  const child = spawn('python3', [join(top, 'backend/tests/support/ai_provider.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const first = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', () => reject(new Error('the stand-in provider did not start')));
  });
  const { http } = JSON.parse(first);
  const url = `http://127.0.0.1:${http}`;
  const control = async (path, body) => {
    const r = await fetch(`${url}/__control/${path}`, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
    return r.json();
  };
  return { child, url, script: (steps) => control('script', steps), requests: () => control('requests') };
}

const openai = (content) => ({ status: 200, json: { choices: [{ message: { role: 'assistant', content: JSON.stringify(content) }, finish_reason: 'stop' }] } });

before(async () => {
  provider = await startProvider();
  base = `${provider.url}/v1`;
  home = makeHome({
    'dev/app/build.log': 'compiled\n',
    'dev/app/notes.txt': 'x',
    'Downloads/film.mkv': Buffer.alloc(4096, 1),
    'Downloads/photo.jpg': Buffer.alloc(2048, 2),
  });
  // No keyring on this bus is needed: no key is used, and the credential store is kept out of the way.
  app = await startApp({ home, env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(home, 'no-bus')}` } });
  page = await connect(app);
  await page.locator('nav button[data-section="settings"]').waitFor({ timeout: 20000 });
});

after(async () => {
  await stopApp(app);
  provider?.child.kill();
});

const section = (id) => page.locator(`nav button[data-section="${id}"]`).click();

test('Settings › AI assistant: LM Studio at its address, tested, saved, sending allowed', async () => {
  await section('settings');
  const panel = page.locator('section#ai');
  await panel.getByRole('heading', { name: 'Assistant IA' }).waitFor();
  await panel.getByLabel('Fournisseur', { exact: true }).selectOption('lmstudio');
  assert.match(await panel.innerText(), /Modèle local : rien ne quitte votre ordinateur\./);
  assert.equal(await panel.getByLabel('Clé API', { exact: true }).count(), 0, 'a local model needs no key');
  await panel.getByLabel('Adresse du service', { exact: true }).fill(base);
  await provider.script([{ status: 200, json: { data: [{ id: 'local-model' }, { id: 'other-model' }] } }]);
  await panel.getByRole('button', { name: 'Tester la connexion' }).click();
  await panel.getByText('Connexion réussie : 2 modèle(s) disponible(s).').waitFor();
  assert.equal(await panel.getByLabel('Modèle', { exact: true }).inputValue(), 'local-model');
  const [listing] = await provider.requests();
  assert.equal(listing.path, '/v1/models');
  assert.equal(listing.headers.authorization, undefined);

  await panel.getByRole('button', { name: 'Enregistrer' }).click();
  await panel.getByText('Réglages enregistrés.').waitFor();
  const allow = panel.getByRole('switch', { name: 'Autoriser l’envoi à LM Studio (local)' });
  assert.equal(await allow.isChecked(), false);
  await allow.click();
  await page.waitForFunction(() => document.querySelector('section#ai input[role="switch"]')?.checked === true);
  await page.screenshot({ path: `${artifacts}/ai-settings-fr.png`, fullPage: true });
});

test('an item explained from the Explorer: preview, send, opinion, and the saved explanation on return', async () => {
  await section('analysis');
  await page.getByRole('tab', { name: 'Explorateur', exact: true }).click();
  await page.getByRole('row').filter({ hasText: 'dev' }).first().dblclick();
  await page.getByRole('row').filter({ hasText: 'app' }).first().dblclick();
  const item = page.getByRole('row').filter({ hasText: 'build.log' });
  await item.waitFor();
  await provider.script([openai({
    what: 'Un journal de compilation.', origin: 'Votre outil de build.', consequence: 'Rien d’important.',
    recommendation: 'supprimable', confidence: 'elevee', advice: 'Supprimez-le sans crainte.',
  })]);
  await item.click({ button: 'right' });
  await page.locator('.context-menu >> text=Expliquer avec Claude…').click();

  const dialog = page.getByRole('dialog', { name: 'Envoyer à LM Studio (local) ?' });
  await dialog.waitFor();
  const preview = JSON.parse(await dialog.locator('pre').innerText());
  assert.equal(preview.path, '~/dev/app/build.log');
  assert.equal(preview.kind, 'fichier');
  assert.equal(await dialog.getByRole('checkbox').count(), 0, 'consent was given in the settings');
  await dialog.getByRole('button', { name: 'Envoyer' }).click();

  const box = page.getByRole('region', { name: 'Avis de l’assistant IA' });
  await box.getByText('Un journal de compilation.').waitFor();
  assert.match(await box.innerText(), /Supprimable/);
  assert.match(await box.innerText(), /local-model ·/);
  const [sent] = await provider.requests();
  assert.equal(JSON.parse(sent.body).messages[1].content, `Métadonnées de l'élément :\n<element>\n${JSON.stringify(preview, null, 2)}\n</element>`);
  await page.screenshot({ path: `${artifacts}/ai-opinion-fr.png`, fullPage: true });
  await provider.script([]);

  await page.getByRole('row').filter({ hasText: 'notes.txt' }).click();
  await box.getByRole('button', { name: 'Expliquer avec l’IA' }).waitFor();
  await item.click();
  await box.getByText('Explication enregistrée').waitFor();
  await box.getByRole('button', { name: 'Redemander' }).waitFor();
  assert.equal((await provider.requests()).length, 0, 'the saved answer came without a request');
});

test('a sentence search fills the filters and lists local results', async () => {
  await section('search');
  await page.getByText('LM Studio (local) le traduit en filtres').waitFor();
  await provider.script([openai({
    location: 'downloads', kind: 'file', minSizeMib: 0, maxSizeMib: 0, olderThanDays: 0, newerThanDays: 0,
    extensions: ['MKV'], nameContains: [], sort: 'size', explanation: 'Les vidéos de vos téléchargements.',
  })]);
  const sentence = page.getByLabel('Votre recherche');
  await sentence.fill('les vidéos dans mes téléchargements');
  await sentence.press('Enter');
  await page.getByText('Les vidéos de vos téléchargements.').waitFor();
  const hits = page.locator('.search-hits .file-row');
  await hits.first().waitFor();
  assert.deepEqual(await hits.evaluateAll((rows) => rows.map((r) => r.dataset.path)), [join(home, 'Downloads/film.mkv')]);
  assert.equal(await page.getByLabel('Emplacement').inputValue(), 'downloads');
  assert.equal(await page.getByLabel('Extensions').inputValue(), 'mkv');
  await page.getByRole('button', { name: 'Relancer avec ces filtres' }).waitFor();
  const [asked] = await provider.requests();
  assert.equal(JSON.parse(asked.body).messages[1].content, 'Demande :\n<demande>\nles vidéos dans mes téléchargements\n</demande>');
  await page.screenshot({ path: `${artifacts}/ai-search-fr.png`, fullPage: true });
});
