// The five act drivers the controller owns and ticks (idle, work, alarm, gift,
// away): the mascot's own drivers, built together so that the three that put
// the laptop act back when they end find it on the work driver.
import {
  AlarmActDriver,
  AwayActDriver,
  connectGulps,
  GiftActDriver,
  IdleScheduler,
  WorkActDriver,
  type ActSounds,
  type AlarmActDriverHost,
  type AwayActDriverHost,
  type GiftActDriverHost,
  type IdleSchedulerHost,
  type MascotEngine,
  type WorkActDriverHost,
} from "../mascot";

export interface Drivers {
  idle: IdleScheduler;
  work: WorkActDriver;
  alarm: AlarmActDriver;
  gift: GiftActDriver;
  away: AwayActDriver;
}

export interface DriverHosts {
  idle: IdleSchedulerHost;
  work: WorkActDriverHost;
  // The laptop act is supplied here, from the work driver.
  alarm: Omit<AlarmActDriverHost, "workAct">;
  gift: Omit<GiftActDriverHost, "workAct">;
  away: Omit<AwayActDriverHost, "workAct">;
  sounds: ActSounds & { play(id: "gulp"): unknown };
}

export function createDrivers(engine: MascotEngine, hosts: DriverHosts): Drivers {
  const work = new WorkActDriver(engine, hosts.work);
  const workAct = () => work.laptop;
  connectGulps(hosts.sounds);
  return {
    idle: new IdleScheduler(engine, hosts.idle),
    work,
    alarm: new AlarmActDriver(engine, { ...hosts.alarm, workAct }, hosts.sounds),
    gift: new GiftActDriver(engine, { ...hosts.gift, workAct }, hosts.sounds),
    away: new AwayActDriver(engine, { ...hosts.away, workAct }),
  };
}
