import { api } from './api';

/** The EIP-1193 surface we use of an injected wallet. */
export interface WalletProvider {
  request(args: { method: string; params?: unknown[] }): Promise<unknown>;
}

export const NO_WALLET_MESSAGE =
  'No se detecta ninguna wallet. Instala MetaMask (https://metamask.io/download/) y recarga la página.';

export interface WalletProof {
  nonce_token: string;
  signature: string;
}

function provider(): WalletProvider | undefined {
  return (window as unknown as { ethereum?: WalletProvider }).ethereum;
}

/** Asks the wallet to sign the server's one-time challenge for its first account. */
export async function walletSignature(): Promise<WalletProof> {
  const eth = provider();
  if (!eth) {
    throw new Error(NO_WALLET_MESSAGE);
  }
  const accounts = (await eth.request({ method: 'eth_requestAccounts' })) as unknown;
  const first = Array.isArray(accounts) ? accounts[0] : undefined;
  if (typeof first !== 'string' || !first) {
    throw new Error('La wallet no ha devuelto ninguna cuenta.');
  }
  const address = first.toLowerCase();
  const challenge = await api.web3Nonce(address);
  const signature = await eth.request({
    method: 'personal_sign',
    params: [challenge.message, address],
  });
  return { nonce_token: challenge.nonce_token, signature: String(signature) };
}
