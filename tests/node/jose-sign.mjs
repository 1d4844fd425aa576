// Signs Agent Cards with the jose package, an implementation of JOSE that
// owes nothing to modpact's, so that the signature tests check modpact's
// verification against another signer.
//
// Reads one JSON request on standard input:
//   {"keys": [{"name": "ec", "alg": "ES256", "kid": "ec-1"}, ...],
//    "sign": [{"key": "ec", "card": "<card JSON text>",
//              "header": {"jku": "...", "typ": "JOSE", ...}}, ...]}
// and writes one JSON reply on standard output:
//   {"jwks": {"keys": [public keys with kid, alg and use "sig"]},
//    "jwk": {"ec": public key}, "thumbprints": {"ec": RFC 7638 thumbprint},
//    "signatures": [{"protected": ..., "signature": ...}, ...],
//    "payloads": [canonical payload text, ...]}
// Each signature is a detached JWS over the card's canonical form: the card
// without "signatures" and without the empty lists that stand for defaults,
// written by the JSON Canonicalization Scheme (RFC 8785), which is what
// JSON.stringify writes for each value once object members are sorted by
// UTF-16 code units, as Array.prototype.sort does.
import * as jose from 'jose';

function canonical(v) {
  if (v === null || typeof v !== 'object') return JSON.stringify(v);
  if (Array.isArray(v)) return '[' + v.map(canonical).join(',') + ']';
  return '{' + Object.keys(v).sort().map((k) => JSON.stringify(k) + ':' + canonical(v[k])).join(',') + '}';
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function dropEmptyList(o, key) {
  if (isObject(o) && Array.isArray(o[key]) && o[key].length === 0) delete o[key];
}

function payloadOf(cardText) {
  const card = JSON.parse(cardText);
  delete card.signatures;
  dropEmptyList(card, 'securityRequirements');
  dropEmptyList(card.capabilities, 'extensions');
  for (const skill of Array.isArray(card.skills) ? card.skills : []) {
    for (const key of ['examples', 'inputModes', 'outputModes', 'securityRequirements']) dropEmptyList(skill, key);
  }
  return canonical(card);
}

const options = { RS256: { modulusLength: 2048 }, EdDSA: { crv: 'Ed25519' } };

let input = '';
for await (const chunk of process.stdin) input += chunk;
const request = JSON.parse(input);

const reply = { jwks: { keys: [] }, jwk: {}, thumbprints: {}, signatures: [], payloads: [] };
const privateKeys = {};
for (const { name, alg, kid } of request.keys ?? []) {
  const { publicKey, privateKey } = await jose.generateKeyPair(alg, options[alg] ?? {});
  const jwk = { ...(await jose.exportJWK(publicKey)), kid, alg, use: 'sig' };
  privateKeys[name] = { alg, kid, privateKey };
  reply.jwk[name] = jwk;
  reply.thumbprints[name] = await jose.calculateJwkThumbprint(jwk, 'sha256');
  reply.jwks.keys.push(jwk);
}
for (const { key, card, header } of request.sign ?? []) {
  const { alg, kid, privateKey } = privateKeys[key];
  const payload = payloadOf(card);
  const jws = await new jose.FlattenedSign(new TextEncoder().encode(payload))
    .setProtectedHeader({ alg, kid, ...header })
    .sign(privateKey);
  reply.signatures.push({ protected: jws.protected, signature: jws.signature });
  reply.payloads.push(payload);
}
process.stdout.write(JSON.stringify(reply));
